/*
 * Loads targets of four kinds into per-kind maps and answers queries about them. Every load goes
 * through the template load: acceptRequest checks the path and the name, a read lambda fills a
 * detectable record, isRegistered rejects a name already used, and an enter lambda builds the
 * trackable record and meta information and files them. No failure throws out of a load; fail
 * appends a TargetLoadError to mLoadErrors and returns false. After loading, only the
 * excluded-name list changes, through setTargetInformation and under its own mutex.
 */
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"

#include <algorithm>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetReader.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetReader.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetReader.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetReader.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetTrackableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

namespace Messages = TALVIQ::Messages;

namespace {

// The trackable data of a planar target (image or QR code) under its configured name, over
// "Tracker.ImageTarget.PyramidLevel" levels (checked to be 1 .. 255 at initialisation by
// CheckFrameworkConfig) and "Tracker.ImageTarget.PyramidDownScale".
template <class Trackable, class Detectable>
std::shared_ptr<Trackable> makeTrackable(const TALVIQ::FrameworkConfig& config,
                                         const Detectable& detectable) {
  auto trackable = std::make_shared<Trackable>(
      static_cast<OKAVision::uint8>(config.mTrackerImageTargetPyramidLevel.value),
      config.mTrackerImageTargetPyramidDownScale.value);
  // The trackable takes the detectable's configured name, so both records share one key.
  trackable->mName = detectable.mName;
  trackable->fillFrom(detectable);
  return trackable;
}

TargetMetaInfo imageMetaInfo(const ImageTargetDetectableData& data) {
  TargetMetaInfo info;
  info.mName = data.mName;
  info.mType = kTargetImage;
  // Image targets are flat: the picture's 2D box is widened to 3D with z = 0 at both corners and
  // cast to float.
  info.mBoundingBoxMin = Eigen::Vector3f(static_cast<float>(data.mBoundingBoxMin.x()),
                                         static_cast<float>(data.mBoundingBoxMin.y()), 0.0f);
  info.mBoundingBoxMax = Eigen::Vector3f(static_cast<float>(data.mBoundingBoxMax.x()),
                                         static_cast<float>(data.mBoundingBoxMax.y()), 0.0f);
  return info;
}

// The box of a QR-code target in its meta information: a square of the configured physical
// length (not the target's own size).
TargetMetaInfo qrCodeMetaInfo(const QRCodeTargetDetectableData& data, double physicalLength) {
  TargetMetaInfo info;
  info.mName = data.mName;
  info.mType = kTargetQRCode;
  // Half the length on each side centres the square on the origin; e.g. a length of 0.2 gives
  // corners (-0.1, -0.1, 0) and (0.1, 0.1, 0).
  const float h = static_cast<float>(physicalLength * 0.5);
  info.mBoundingBoxMin = Eigen::Vector3f(-h, -h, 0.0f);
  info.mBoundingBoxMax = Eigen::Vector3f(h, h, 0.0f);
  return info;
}

// The box of a map target in its meta information: a square of the axis size.
TargetMetaInfo mapMetaInfo(const std::string& name, const MapTargetDetectableData& data) {
  TargetMetaInfo info;
  info.mName = name;
  info.mType = kTargetMap;
  // The axis size is used as the half-width, so the square spans twice that size; e.g. an axis
  // size of 1 gives corners at -1 and 1.
  const float a = static_cast<float>(data.mAxisSize);
  info.mBoundingBoxMin = Eigen::Vector3f(-a, -a, 0.0f);
  info.mBoundingBoxMax = Eigen::Vector3f(a, a, 0.0f);
  return info;
}

}  // namespace

// Only a pointer to the configuration is kept, so the configuration must outlive the manager;
// image and QR loads read it when the target is entered.
TargetManager::TargetManager(const TALVIQ::FrameworkConfig& config) : mConfig(&config) {}

TargetManager::~TargetManager() = default;

bool TargetManager::fail(const TALVIQ::LogMessage& message, const std::string& name,
                         const std::filesystem::path& path, std::string reason) {
  // push_back may throw bad_alloc. It is caught so that fail itself never throws and the caller
  // still gets false.
  try {
    mLoadErrors.push_back(TargetLoadError{message, name, path, std::move(reason)});
  } catch (...) {
    // Out of memory: the load still fails.
  }
  return false;
}

bool TargetManager::acceptRequest(const std::string& name,
                                  const std::filesystem::path& targetDataPath) {
  // An empty data path is reported as a missing target before the name is checked. Both checks run
  // before any file is touched.
  if (targetDataPath.empty()) {
    return fail(Messages::kTargetDoesNotExist, name, targetDataPath, "empty target data path");
  }
  if (!isSafeTargetName(name)) {
    return fail(Messages::kMapTargetNameInvalid, name, targetDataPath,
                "target name is not usable in a path");
  }
  return true;
}

bool TargetManager::failRead(const TargetReadResult& read, const std::string& name,
                             const std::filesystem::path& targetDataPath) {
  // An invalid name is reported with the data path. A missing file is reported with the data path,
  // and the file is named in the reason. kCorrupt, and kOk if it were passed, fall through to the
  // not-loaded message, with the file itself as the path.
  switch (read.mStatus) {
    case TargetFileStatus::kInvalidName:
      return fail(Messages::kMapTargetNameInvalid, name, targetDataPath, read.mReason);
    case TargetFileStatus::kMissingFile:
      return fail(Messages::kTargetDoesNotExist, name, targetDataPath,
                  read.mFile.string() + ": " + read.mReason);
    case TargetFileStatus::kOk:
    case TargetFileStatus::kCorrupt:
      break;
  }
  return fail(Messages::kTargetNotLoaded, name, read.mFile, read.mReason);
}

bool TargetManager::failDuplicate(const std::string& name,
                                  const std::filesystem::path& targetDataPath,
                                  const std::string& configuredName) {
  return fail(Messages::kTargetNotLoaded, name, targetDataPath,
              "another loaded target is already named \"" + configuredName + "\"");
}

bool TargetManager::isRegistered(const std::string& name) const {
  // All four detectable maps and the meta map are checked, so a name taken by a target of any kind
  // counts; the trackable maps are not consulted.
  return mImageDetectableData.count(name) != 0 || mQRCodeDetectableData.count(name) != 0 ||
         mMapDetectableData.count(name) != 0 || mCADDetectableData.count(name) != 0 ||
         mTargetMetaInfo.count(name) != 0;
}

template <class Data, class Read, class Enter>
bool TargetManager::load(const std::string& name, const std::filesystem::path& targetDataPath,
                         Read&& read, Enter&& enter) {
  if (!acceptRequest(name, targetDataPath)) return false;
  try {
    std::shared_ptr<Data> detectable;
    // The read lambda sets `detectable`; an ok result means it holds a filled record.
    const TargetReadResult result = read(detectable);
    if (!result.ok()) return failRead(result, name, targetDataPath);
    const std::string registeredName = detectable->mName;
    // Duplicates are judged by the name stored in the record after reading, not by the requested
    // name. For example, when two folders' files store the same name, the second load fails,
    // reporting its requested name with the clashing name in the reason.
    if (isRegistered(registeredName)) return failDuplicate(name, targetDataPath, registeredName);
    // Entering happens only after every check has passed.
    enter(std::move(detectable));
    return true;
  } catch (const std::exception& e) {
    return fail(Messages::kTargetNotLoaded, name, targetDataPath, e.what());
  }
}

bool TargetManager::loadImageTarget(const std::string& name,
                                    const std::filesystem::path& targetDataPath) {
  return load<ImageTargetDetectableData>(
      name, targetDataPath,
      [&](std::shared_ptr<ImageTargetDetectableData>& detectable) {
        // A fresh record is made for each attempt, so an earlier failed read leaves nothing in it.
        detectable = std::make_shared<ImageTargetDetectableData>();
        return readImageTarget(targetDataPath, name, *detectable);
      },
      [&](std::shared_ptr<ImageTargetDetectableData> detectable) {
        const std::string& configuredName = detectable->mName;
        // The trackable and the meta information are built from the record before the record is
        // moved into its map as the last step.
        mImageTrackableData.emplace(
            configuredName, makeTrackable<ImageTargetTrackableData>(*mConfig, *detectable));
        mTargetMetaInfo.emplace(configuredName, imageMetaInfo(*detectable));
        mImageDetectableData.emplace(configuredName, std::move(detectable));
      });
}

bool TargetManager::loadQRCodeTarget(const std::string& name,
                                     const std::filesystem::path& targetDataPath) {
  // Both records go under the configured name, so the detector's and the tracker's results of
  // one code always meet under one name.
  return load<QRCodeTargetDetectableData>(
      name, targetDataPath,
      [&](std::shared_ptr<QRCodeTargetDetectableData>& detectable) {
        detectable = std::make_shared<QRCodeTargetDetectableData>();
        return readQRCodeTarget(targetDataPath, name, *detectable);
      },
      [&](std::shared_ptr<QRCodeTargetDetectableData> detectable) {
        const std::string& configuredName = detectable->mName;
        mQRCodeTrackableData.emplace(
            configuredName, makeTrackable<QRCodeTargetTrackableData>(*mConfig, *detectable));
        mTargetMetaInfo.emplace(
            configuredName,
            qrCodeMetaInfo(*detectable, mConfig->mDetectQRCodePhysicalLength.value));
        mQRCodeDetectableData.emplace(configuredName, std::move(detectable));
      });
}

bool TargetManager::loadCADTarget(const std::string& name,
                                  const std::filesystem::path& targetDataPath) {
  return load<CADTargetDetectableData>(
      name, targetDataPath,
      [&](std::shared_ptr<CADTargetDetectableData>& detectable) {
        // Unlike the other kinds, readCADTarget creates the record itself, so the pointer is
        // passed on rather than a record made here.
        return readCADTarget(targetDataPath, name, detectable);
      },
      [&](std::shared_ptr<CADTargetDetectableData> detectable) {
        auto trackable = std::make_shared<CADTargetTrackableData>();
        // Unlike image and QR targets, both CAD records are keyed by the requested name.
        trackable->mName = name;
        trackable->mObjectModel = detectable->mObjectModel;
        trackable->mEdgeModel = detectable->mEdgeModel;
        // A missing or empty edge model is only logged; the target still loads.
        if (!trackable->mEdgeModel || trackable->mEdgeModel->mEdges.empty()) {
          TALVIQ::Logger::instance().log(Messages::kCADTargetWithoutEdgeModel, name);
        }
        // The mesh read by readCADTarget (cached): files its model names that were left out.
        for (const std::filesystem::path& file :
             detectable->mObjectModel->getMeshModel(false)->mSkippedFiles) {
          TALVIQ::Logger::instance().log(Messages::kCADModelFileSkipped, name, file.string());
        }
        mCADTrackableData.emplace(name, std::move(trackable));
        mCADDetectableData.emplace(name, std::move(detectable));
      });
}

bool TargetManager::loadMapTarget(const std::string& name,
                                  const std::filesystem::path& targetDataPath) {
  return load<MapTargetDetectableData>(
      name, targetDataPath,
      [&](std::shared_ptr<MapTargetDetectableData>& detectable) {
        detectable = std::make_shared<MapTargetDetectableData>();
        // The requested name is set before reading, and enter later overwrites the names that the
        // files stored.
        detectable->mName = name;
        return readMapTarget(targetDataPath, name, *detectable);
      },
      [&](std::shared_ptr<MapTargetDetectableData> detectable) {
        // The target is known by the name the host asked for (its folder's), whatever names the
        // files store, so that a renamed folder loads and is tracked under its new name.
        detectable->mTargetName = name;
        detectable->mMap->mName = name;
        mTargetMetaInfo.emplace(name, mapMetaInfo(name, *detectable));
        mMapDetectableData.emplace(name, std::move(detectable));
      });
}

std::unordered_map<std::string, TALVIQ::TargetInformation> TargetManager::getTargetInformation()
    const {
  // One record is built for each loaded target, keyed by its map key. emplace keeps the first
  // record if keys of two kinds coincide.
  std::unordered_map<std::string, TALVIQ::TargetInformation> information;
  for (const auto& [key, data] : mImageDetectableData) {
    TALVIQ::TargetInformation record;
    record.targetName = data->mName;
    record.targetType = data->getType();
    record.minX = data->mBoundingBoxMin.x();
    record.minY = data->mBoundingBoxMin.y();
    record.minZ = 0.0;
    record.maxX = data->mBoundingBoxMax.x();
    record.maxY = data->mBoundingBoxMax.y();
    record.maxZ = 0.0;
    // listed mirrors whether the name is in the excluded list, the same flag that
    // setTargetInformation reads back.
    record.listed = isExcluded(data->mName);
    information.emplace(key, record);
  }
  for (const auto& [key, data] : mQRCodeDetectableData) {
    TALVIQ::TargetInformation record;
    record.targetName = data->mName;
    record.targetType = data->getType();
    // The QR box here comes from the code's own physical size, centred on the origin, not from the
    // configured length used in its meta information.
    record.minX = -0.5 * data->mPhysicalSize.x();
    record.minY = -0.5 * data->mPhysicalSize.y();
    record.minZ = 0.0;
    record.maxX = 0.5 * data->mPhysicalSize.x();
    record.maxY = 0.5 * data->mPhysicalSize.y();
    record.maxZ = 0.0;
    record.listed = isExcluded(data->mName);
    information.emplace(key, record);
  }
  for (const auto& [key, data] : mCADDetectableData) {
    TALVIQ::TargetInformation record;
    record.targetName = data->mName;
    record.targetType = data->getType();
    // The mesh read when the target was loaded (cached in its model).
    const std::shared_ptr<OKAVision::MeshModel> mesh = data->mObjectModel->getMeshModel(false);
    // If the mesh was not loaded or has no vertices, the record's box fields stay as constructed.
    if (mesh->mLoaded && !mesh->mVertices.empty()) {
      record.minX = mesh->mBoundingBoxMin.x();
      record.minY = mesh->mBoundingBoxMin.y();
      record.minZ = mesh->mBoundingBoxMin.z();
      record.maxX = mesh->mBoundingBoxMax.x();
      record.maxY = mesh->mBoundingBoxMax.y();
      record.maxZ = mesh->mBoundingBoxMax.z();
    }
    record.listed = isExcluded(data->mName);
    information.emplace(key, record);
  }
  for (const auto& [key, data] : mMapDetectableData) {
    TALVIQ::TargetInformation record;
    record.targetName = data->mName;
    record.targetType = data->getType();
    // mBoundingBox holds min and max per axis in x, y, z order: indices 0 and 1 for x, 2 and 3 for
    // y, 4 and 5 for z.
    record.minX = data->mBoundingBox[0];
    record.maxX = data->mBoundingBox[1];
    record.minY = data->mBoundingBox[2];
    record.maxY = data->mBoundingBox[3];
    record.minZ = data->mBoundingBox[4];
    record.maxZ = data->mBoundingBox[5];
    record.listed = isExcluded(data->mName);
    information.emplace(key, record);
  }
  return information;
}

bool TargetManager::setTargetInformation(
    const std::unordered_map<std::string, TALVIQ::TargetInformation>& information) {
  // A record whose key is not loaded under its stated type is skipped without error. An unknown
  // type is skipped too, and the result is true either way.
  for (const auto& [key, record] : information) {
    bool loaded = false;
    switch (record.targetType) {
      case kTargetImage:
        loaded = mImageDetectableData.count(key) != 0;
        break;
      case kTargetQRCode:
        loaded = mQRCodeDetectableData.count(key) != 0;
        break;
      case kTargetCAD:
        loaded = mCADDetectableData.count(key) != 0;
        break;
      case kTargetMap:
        loaded = mMapDetectableData.count(key) != 0;
        break;
      default:
        break;
    }
    if (!loaded) continue;
    // The lock is taken once per record, so a reader between records can see a partly applied
    // update.
    std::lock_guard<std::mutex> lock(mExcludedMutex);
    const auto it = std::find(mExcludedNames.begin(), mExcludedNames.end(), key);
    // Adding and removing are idempotent; e.g. setting listed true twice keeps one entry, and
    // clearing a name that is not in the list does nothing.
    if (record.listed && it == mExcludedNames.end()) {
      mExcludedNames.push_back(key);
    } else if (!record.listed && it != mExcludedNames.end()) {
      mExcludedNames.erase(it);
    }
  }
  return true;
}

bool TargetManager::isExcluded(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mExcludedMutex);
  // A linear search; the list holds at most one entry per loaded target, because only loaded names
  // that are not yet present are added.
  return std::find(mExcludedNames.begin(), mExcludedNames.end(), name) != mExcludedNames.end();
}

std::vector<std::string> TargetManager::excludedNames() const {
  std::lock_guard<std::mutex> lock(mExcludedMutex);
  // Returns a copy taken under the lock, so callers can iterate it without holding the mutex.
  return mExcludedNames;
}

}  // namespace RIRERI
