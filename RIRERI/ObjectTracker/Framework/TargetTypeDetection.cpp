#include "RIRERI/ObjectTracker/Framework/TargetTypeDetection.h"

#include <mutex>
#include <system_error>
#include <unordered_map>

#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetMetaInfo.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

namespace {

// Process-wide cache of detected kinds: (absolute folder, name) -> kind.
class TargetTypeCache {
 public:
  // Never destroyed: targets may be loaded from host code that runs after the library's statics
  // at exit.
  static TargetTypeCache& instance() {
    static TargetTypeCache* const cache = new TargetTypeCache();
    return *cache;
  }

  bool find(const std::string& key, OKAVision::int32& type) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto it = mTypes.find(key);
    if (it == mTypes.end()) return false;
    type = it->second;
    return true;
  }

  void insert(const std::string& key, OKAVision::int32 type) {
    std::lock_guard<std::mutex> lock(mMutex);
    mTypes.emplace(key, type);
  }

 private:
  mutable std::mutex mMutex;  // guards mTypes
  std::unordered_map<std::string, OKAVision::int32> mTypes;
};

std::string cacheKey(const std::filesystem::path& targetDataPath, const std::string& name) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::absolute(targetDataPath, error);
  if (error) folder = targetDataPath;
  // The NUL separator cannot occur in a safe name.
  return folder.lexically_normal().string() + '\0' + name;
}

OKAVision::int32 probeTargetType(const std::filesystem::path& targetDataPath,
                                 const std::string& name) {
  if (checkImageTargetFiles(targetDataPath, name)) return kTargetImage;
  if (checkQRCodeTargetFiles(targetDataPath, name)) return kTargetQRCode;
  if (checkCADTargetFiles(targetDataPath, name)) return kTargetCAD;
  if (checkMapTargetFiles(targetDataPath, name)) return kTargetMap;
  return kTargetUnknown;
}

}  // namespace

OKAVision::int32 getTargetType(std::filesystem::path targetDataPath, std::string name) {
  if (!isSafeTargetName(name)) return kTargetUnknown;
  try {
    const std::string key = cacheKey(targetDataPath, name);
    OKAVision::int32 type = kTargetUnknown;
    if (TargetTypeCache::instance().find(key, type) && type != kTargetUnknown) return type;
    type = probeTargetType(targetDataPath, name);
    if (type != kTargetUnknown) TargetTypeCache::instance().insert(key, type);
    return type;
  } catch (...) {
    // Out of memory while building the key: treat as unknown.
    return kTargetUnknown;
  }
}

}  // namespace RIRERI
