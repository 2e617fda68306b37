/*
 * Serves the model importer's file requests from whole in-memory copies read by ReadRegularFile.
 * Special, oversized, unreadable or count-inconsistent files are refused; the first refusal is
 * recorded, and so is every missing file. Open reads the bytes, checks the model file's declared
 * counts, puts a default-material statement in front of material libraries, and wraps the bytes in
 * a RegularFileByteStream registered in mOpenStreams. Each stream erases itself from that set when
 * deleted. So Close deletes only streams still listed, and the owner's destructor deletes the ones
 * the importer left behind.
 */
#include "OKAVision/Renderer/RegularFileIOSystem.h"

#include <assimp/material.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "OKAVision/Common/RegularFile.h"
#include "OKAVision/Renderer/MeshFileCounts.h"

namespace OKAVision {

namespace {

// A read-only stream over bytes it owns; listed in `open` for its lifetime.
class RegularFileByteStream : public Assimp::IOStream {
 public:
  // Registering here and erasing in the destructor keeps the shared set equal to the live streams,
  // which Close and the owner's destructor rely on.
  RegularFileByteStream(std::string bytes, std::unordered_set<Assimp::IOStream*>& open)
      : mBytes(std::move(bytes)), mOpen(open) {
    mOpen.insert(this);
  }
  ~RegularFileByteStream() override { mOpen.erase(this); }
  RegularFileByteStream(const RegularFileByteStream&) = delete;
  RegularFileByteStream& operator=(const RegularFileByteStream&) = delete;

  size_t Read(void* buffer, size_t size, size_t count) override {
    if (size == 0 || buffer == nullptr) return 0;
    // Only whole items are copied. Example: with 10 bytes left, size 4 and count 5, min(5, 10 / 4
    // = 2) gives 2 items, so 8 bytes are copied and the partial item is left.
    const size_t items = std::min(count, (mBytes.size() - mPosition) / size);
    std::memcpy(buffer, mBytes.data() + mPosition, items * size);
    mPosition += items * size;
    return items;
  }
  size_t Write(const void*, size_t, size_t) override { return 0; }
  aiReturn Seek(size_t offset, aiOrigin origin) override {
    size_t target = 0;
    switch (origin) {
      case aiOrigin_SET:
        target = offset;
        break;
      case aiOrigin_CUR:
        target = mPosition + offset;
        break;
      case aiOrigin_END:
        // The END offset counts back from the end, so offset 0 is the end itself. An offset
        // reaching before the start fails instead of wrapping the unsigned subtraction.
        if (offset > mBytes.size()) return aiReturn_FAILURE;
        target = mBytes.size() - offset;
        break;
      default:
        return aiReturn_FAILURE;
    }
    // A target past the end fails. A target equal to the size is allowed, and Read then returns 0.
    if (target > mBytes.size()) return aiReturn_FAILURE;
    mPosition = target;
    return aiReturn_SUCCESS;
  }
  size_t Tell() const override { return mPosition; }
  size_t FileSize() const override { return mBytes.size(); }
  void Flush() override {}

 private:
  std::string mBytes;
  size_t mPosition = 0;
  std::unordered_set<Assimp::IOStream*>& mOpen;
};

// The comparison ignores case: the extension is lowered byte by byte, so ".OBJ" matches. The
// argument must already be lower case and include the dot.
bool HasExtension(const std::filesystem::path& file, const std::string& lowerExtension) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == lowerExtension;
}

// The importer's material-library parser writes through its current material, which is null
// until the first "newmtl": a texture statement ahead of it crashes the process. A leading
// statement that selects the importer's own default material (which every OBJ scene holds
// already) gives those statements a material without adding one. It goes after a UTF-8 byte order
// mark, which the parser strips; before any other, so the parser reads the bytes as they stand.
std::string WithDefaultMaterialFirst(std::string bytes) {
  static const std::string kUtf8Mark = "\xEF\xBB\xBF";
  const std::size_t at = bytes.compare(0, kUtf8Mark.size(), kUtf8Mark) == 0 ? kUtf8Mark.size() : 0;
  bytes.insert(at, std::string("newmtl ") + AI_DEFAULT_MATERIAL_NAME + "\n");
  return bytes;
}

}  // namespace

RegularFileIOSystem::RegularFileIOSystem(std::uint64_t maxBytes, std::filesystem::path onlyFile)
    : mMaxBytes(maxBytes), mOnlyFile(std::move(onlyFile)) {}

RegularFileIOSystem::~RegularFileIOSystem() {
  // The importer hands streams around as plain pointers; those it never released end here.
  while (!mOpenStreams.empty()) delete *mOpenStreams.begin();
}

void RegularFileIOSystem::refuse(const char* file, std::string reason) const {
  // Only the first refusal is kept; later calls leave it unchanged.
  if (!mRefusal.mFile.empty()) return;
  mRefusal.mFile = std::filesystem::u8path(file);
  mRefusal.mReason = std::move(reason);
}

bool RegularFileIOSystem::Exists(const char* file) const {
  if (file == nullptr) return false;
  // With onlyFile set, every other path reads as absent, so the files the model names count as
  // missing.
  if (!mOnlyFile.empty() && std::filesystem::u8path(file) != mOnlyFile) return false;
  if (IsRegularFile(file)) return true;
  std::error_code error;
  // A path that exists but is not regular (a folder, FIFO or device) is recorded as refused and
  // reported absent. A path that does not exist, or whose check fails, is reported absent without
  // a record.
  if (std::filesystem::exists(file, error)) refuse(file, "not a regular file");
  return false;
}

Assimp::IOStream* RegularFileIOSystem::Open(const char* file, const char* mode) {
  // Only read modes are served. Write and append requests get null without a record.
  if (file == nullptr || mode == nullptr || mode[0] != 'r') return nullptr;
  if (!mOnlyFile.empty() && std::filesystem::u8path(file) != mOnlyFile) return nullptr;
  std::string bytes;
  switch (ReadRegularFile(file, mMaxBytes, bytes)) {
    case FileReadStatus::kOk:
      break;
    case FileReadStatus::kMissing: {
      const std::filesystem::path missing = std::filesystem::u8path(file);
      // Each missing path is kept once, in the order first asked for.
      if (std::find(mMissingFiles.begin(), mMissingFiles.end(), missing) == mMissingFiles.end()) {
        mMissingFiles.push_back(missing);
      }
      return nullptr;
    }
    case FileReadStatus::kNotRegular:
      refuse(file, "not a regular file");
      return nullptr;
    case FileReadStatus::kTooLarge:
      refuse(file, "larger than " + std::to_string(mMaxBytes) + " bytes");
      return nullptr;
    case FileReadStatus::kReadError:
      refuse(file, "cannot be read");
      return nullptr;
  }
  const std::filesystem::path opened = std::filesystem::u8path(file);
  // Counts are checked only for the model: the first file opened, or that same path opened again.
  if (mOpenedFiles.empty() || opened == mOpenedFiles.front()) {
    const std::string lying = CheckDeclaredMeshCounts(bytes);
    if (!lying.empty()) {
      refuse(file, lying);
      return nullptr;
    }
  }
  // This must run before the push below. isMaterialLibrary compares against the front entry, and
  // while the list is empty no file counts as a library.
  if (isMaterialLibrary(opened)) bytes = WithDefaultMaterialFirst(std::move(bytes));
  mOpenedFiles.push_back(opened);
  // The importer receives a raw pointer. The stream stays listed in mOpenStreams until it is
  // deleted, by Close, by the importer or by this object's destructor.
  return std::make_unique<RegularFileByteStream>(std::move(bytes), mOpenStreams).release();
}

bool RegularFileIOSystem::isMaterialLibrary(const std::filesystem::path& file) const {
  // The model itself is never a library. Example: after model "a.obj", both "a.mtl" and "tex.txt"
  // qualify through the front's ".obj" extension. After model "b.fbx", only a file ending in
  // ".mtl" qualifies.
  if (mOpenedFiles.empty() || file == mOpenedFiles.front()) return false;
  return HasExtension(mOpenedFiles.front(), ".obj") || HasExtension(file, ".mtl");
}

void RegularFileIOSystem::Close(Assimp::IOStream* stream) {
  // Streams not in the set are left alone: streams made elsewhere, or already deleted. A second
  // Close of the same pointer therefore does nothing.
  if (mOpenStreams.count(stream) != 0) delete stream;
}

}  // namespace OKAVision
