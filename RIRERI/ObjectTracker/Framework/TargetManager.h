#pragma once

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "OKAAPI/Types.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetTrackableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetLoadError.h"
#include "RIRERI/ObjectTracker/Framework/TargetMetaInfo.h"
#include "RIRERI/ObjectTracker/Framework/TargetReadResult.h"

namespace TALVIQ {
class FrameworkConfig;
}

namespace RIRERI {

// Target data of the kinds read by their own readers (QR code, map, CAD).
class QRCodeTargetDetectableData;
class QRCodeTargetTrackableData;
class MapTargetDetectableData;
class CADTargetDetectableData;
struct CADTargetTrackableData;

template <class T>
using TargetTable = std::unordered_map<std::string, std::shared_ptr<T>>;

// Names of a target table in name order, so that registration does not depend on hashing.
template <class T>
std::vector<std::string> SortedNames(const TargetTable<T>& table) {
  std::vector<std::string> names;
  names.reserve(table.size());
  for (const auto& entry : table) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

// Loads the configured targets and owns their detectable and trackable data for the lifetime of
// the object-tracker framework (held by shared pointer in the frame state).
//
// States: empty after construction; filled by the load* calls on the host's thread during the
// framework's initialisation; then read-only except for the excluded list.
// Threads: after loading, the tables below are read without a lock from any thread (detector
// worker, host). The excluded list is the one thing that changes later: it is private and
// guarded by mExcludedMutex, so setTargetInformation (host) and isExcluded / excludedNames
// (detector worker, tracker) may run concurrently. No other lock is taken while it is held.
class TargetManager {
 public:
  // `config` is not owned and must outlive the manager.
  explicit TargetManager(const TALVIQ::FrameworkConfig& config);
  ~TargetManager();

  TargetManager(const TargetManager&) = delete;
  TargetManager& operator=(const TargetManager&) = delete;

  // Loads the target `name` of that kind from <targetDataPath>/"TRACK_" + name. True when it was
  // read and registered. False (nothing registered, the reason appended to loadErrors()) for an
  // empty path, a name unusable in a path (12303), missing files (12103), a corrupt file, a
  // configured name that another loaded target already uses (12005). An image target is
  // registered under the name in its configuration file; its trackable data gets
  // "Tracker.ImageTarget.PyramidLevel" levels and "Tracker.ImageTarget.PyramidDownScale", which
  // the configuration must hold usable values of (CheckFrameworkConfig). Never throws.
  bool loadImageTarget(const std::string& name, const std::filesystem::path& targetDataPath);
  // Loads a QR-code target like an image target: registered (detectable data, trackable data
  // and meta information) under the name in its configuration file.
  bool loadQRCodeTarget(const std::string& name, const std::filesystem::path& targetDataPath);
  // Loads a CAD target (readCADTarget) under the requested name: detectable and trackable data
  // share the object model and the edge model, which is empty when the target has none. Fails
  // like the others for an empty path or unusable name, a missing model file (12103) or a
  // damaged edge-model file (12005); CAD targets have no meta information.
  bool loadCADTarget(const std::string& name, const std::filesystem::path& targetDataPath);
  // Loads a map target (settings and map) and registers it with its meta information under the
  // requested name, which also becomes its target name and its map's name (the names stored in
  // the files are not used). Fails like loadImageTarget; a corrupt file gives 12005.
  bool loadMapTarget(const std::string& name, const std::filesystem::path& targetDataPath);

  // Every failure of the load calls so far, oldest first.
  const std::vector<TargetLoadError>& loadErrors() const { return mLoadErrors; }

  // One record per loaded target (image, QR code, CAD, map; the first of a name wins): name and
  // kind, bounding box and whether the name is on the excluded list. A CAD target's box is that
  // of its mesh in metres, as read once when the target was loaded.
  std::unordered_map<std::string, TALVIQ::TargetInformation> getTargetInformation() const;

  // For each entry whose key is a loaded target of the entry's kind: `listed` puts the key on
  // the excluded list (once), clear takes it off (the others keep their order). Other entries
  // change nothing. Always true.
  bool setTargetInformation(
      const std::unordered_map<std::string, TALVIQ::TargetInformation>& information);

  // Whether `name` is on the excluded list (any thread).
  bool isExcluded(const std::string& name) const;
  // A copy of the excluded list (any thread).
  std::vector<std::string> excludedNames() const;

  // Tables filled by the loaders, keyed by target name; read-only after loading.
  TargetTable<ImageTargetDetectableData> mImageDetectableData;
  TargetTable<ImageTargetTrackableData> mImageTrackableData;
  TargetTable<QRCodeTargetDetectableData> mQRCodeDetectableData;
  TargetTable<QRCodeTargetTrackableData> mQRCodeTrackableData;
  TargetTable<MapTargetDetectableData> mMapDetectableData;
  std::unordered_map<std::string, TargetMetaInfo> mTargetMetaInfo;  // image, QR code, map
  const TALVIQ::FrameworkConfig* mConfig;                           // not owned
  std::unordered_map<std::string, std::shared_ptr<const CADTargetDetectableData>>
      mCADDetectableData;
  std::unordered_map<std::string, std::shared_ptr<const CADTargetTrackableData>> mCADTrackableData;

 private:
  // The load flow every kind shares: refuse an unusable request, `read(detectable)` makes the
  // kind's detectable data in the pointer and fills it (its TargetReadResult), refuse a name that
  // is already registered (the data's mName), then `enter(detectable)` builds the rest and fills
  // the kind's tables. A failed read, a taken name or an exception is recorded in loadErrors().
  template <class Data, class Read, class Enter>
  bool load(const std::string& name, const std::filesystem::path& targetDataPath, Read&& read,
            Enter&& enter);

  bool fail(const TALVIQ::LogMessage& message, const std::string& name,
            const std::filesystem::path& path, std::string reason);
  // False (the failure recorded) for an empty path or a name unusable in a path.
  bool acceptRequest(const std::string& name, const std::filesystem::path& targetDataPath);
  // Fails with the catalogue message of a reader's status.
  bool failRead(const TargetReadResult& read, const std::string& name,
                const std::filesystem::path& targetDataPath);
  // Fails because `configuredName` is already loaded.
  bool failDuplicate(const std::string& name, const std::filesystem::path& targetDataPath,
                     const std::string& configuredName);
  // True when `name` is already registered as any kind.
  bool isRegistered(const std::string& name) const;

  std::vector<TargetLoadError> mLoadErrors;

  mutable std::mutex mExcludedMutex;  // guards mExcludedNames; innermost lock
  std::vector<std::string> mExcludedNames;
};

}  // namespace RIRERI
