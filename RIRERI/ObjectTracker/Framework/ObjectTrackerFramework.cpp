/*
 * Runs the object tracker as a single process-wide instance. initialize tears down any previous
 * graph and checks the configuration and camera. It then loads targets into a TargetManager held
 * by the shared TargetFrameState. After that it creates the camera, detector, tracker, optional
 * sink, SLAM, relocator and smoother parts and links them into a node graph rooted at the camera
 * node. Frames enter through pushFrame. Each run steps the nodes and merges the detector and
 * tracker outputs for the current frame into stored FrameResults, which getTrackingResult reads
 * back. Map points, versions and saved map targets are read from SLAM maps only under the SLAM
 * frame state's map lock.
 */
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"

#include <filesystem>
#include <mutex>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"
#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "RIRERI/ObjectTracker/Detector/Relocator/Relocator.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetWriter.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Framework/TargetTypeDetection.h"
#include "RIRERI/ObjectTracker/Node/CameraNode.h"
#include "RIRERI/ObjectTracker/Node/DetectorSinkNode.h"
#include "RIRERI/ObjectTracker/Node/PoseSinkNode.h"
#include "RIRERI/ObjectTracker/Node/SLAMNode.h"

namespace RIRERI {

namespace {

// Never destroyed: the interface may set up a framework from host code that runs after the
// library's statics at exit; the interface's exit teardown destroys the one it left.
std::unique_ptr<ObjectTrackerFramework>& InstanceSlot() {
  // The slot is allocated with new and never deleted, so it survives static destruction. Only
  // destroyInstance or the framework's own destructor empties it.
  static auto* const instance = new std::unique_ptr<ObjectTrackerFramework>();
  return *instance;
}

// Resolution codes of the image-sequence play mode.
constexpr OKAVision::int32 kResolutionVGA = 0;
constexpr OKAVision::int32 kResolutionP360 = 4;

// Rotation criteria arrive in degrees and are converted to radians, so 90 becomes about 1.5708.
// Translation criteria pass through unchanged.
OKAVision::SmoothingParameters SmoothingParametersFrom(const TALVIQ::FrameworkConfig& config) {
  constexpr double kPi = 3.141592653589793;
  OKAVision::SmoothingParameters parameters;
  parameters.mWindowSizeMA = config.mTrackerPoseSmootherWindowSizeMA.value;
  parameters.mCoeffEMA = config.mTrackerPoseSmootherCoeffEMA.value;
  parameters.mDiffWindowSizeAEMA = config.mTrackerPoseSmootherDiffWindowSizeAEMA.value;
  std::vector<double> rotationCriteria = config.mTrackerPoseSmootherRotCriteria.value;
  for (double& criterion : rotationCriteria) criterion = criterion * kPi / 180.0;
  OKAVision::setCriteria(rotationCriteria, config.mTrackerPoseSmootherRotCoeffs.value,
                         parameters.mRotationTable);
  OKAVision::setCriteria(config.mTrackerPoseSmootherTransCriteria.value,
                         config.mTrackerPoseSmootherTransCoeffs.value, parameters.mTranslationTable);
  return parameters;
}

}  // namespace

// The frame state is created here and handed to each node through setState. Its frame id starts at
// kBeforeFirstFrame.
ObjectTrackerFramework::ObjectTrackerFramework(const TALVIQ::FrameworkConfig* config)
    : mFrameState(std::make_shared<TargetFrameState>()), mConfig(config) {
  mFrameState->setCurrentFrameID(TargetFrameState::kBeforeFirstFrame);
}

ObjectTrackerFramework::~ObjectTrackerFramework() {
  // The nodes are stopped first. Sink data is then saved while the sinks still exist, and takeDown
  // destroys everything at the end.
  stop();
  if (mConfig != nullptr) {
    if (mConfig->mTrackerSinkNodeEnabled.value && mPoseSinkNode) mPoseSinkNode->saveData();
    if (mConfig->mDetectSinkNodeEnabled.value && mDetectorSinkNode) mDetectorSinkNode->saveData();
  }
  // If this object is the instance, the slot lets go of it without deleting it, since it is
  // already being destroyed. A later getInstance then creates a new framework.
  if (InstanceSlot().get() == this) InstanceSlot().release();
  takeDown();
}

ObjectTrackerFramework* ObjectTrackerFramework::getInstance(const TALVIQ::FrameworkConfig* config) {
  std::unique_ptr<ObjectTrackerFramework>& slot = InstanceSlot();
  // config is used only when the slot is empty. Later calls return the existing framework and
  // ignore their argument.
  if (slot == nullptr) slot = std::make_unique<ObjectTrackerFramework>(config);
  return slot.get();
}

ObjectTrackerFramework* ObjectTrackerFramework::peekInstance() { return InstanceSlot().get(); }

void ObjectTrackerFramework::destroyInstance() {
  // Moved out first: the destructor finds the slot empty.
  std::unique_ptr<ObjectTrackerFramework> framework = std::move(InstanceSlot());
  framework.reset();
}

void ObjectTrackerFramework::takeDown() {
  // Worker threads first, so no node runs while the graph goes.
  if (mDetectorNode) mDetectorNode->stopThread();
  // A frame handed to the stopped worker is never searched.
  if (mFrameState) mFrameState->mDetectionInFlight.end();
  if (mSLAMNode) mSLAMNode->stopSLAM();
  // The graph bookkeeping is cleared before the nodes it points to are released.
  mRoot = nullptr;
  mExecutionOrder.clear();
  mNodes.clear();
  mLinks.clear();
  mPoseSmoothers.reset();
  mRelocator.reset();
  mSLAMNode.reset();
  mTrackerNode.reset();
  mDetectorSinkNode.reset();
  mPoseSinkNode.reset();
  mDetectorNode.reset();
  mCameraNode.reset();
  // With everything released and mInitialized false, the framework can be initialized again.
  mInitialized = false;
}

std::shared_ptr<OKAVision::MeshModel> ObjectTrackerFramework::getCADModel() const {
  const std::shared_ptr<TargetManager>& manager = mFrameState->mTargetManager;
  // A model is returned only when exactly one CAD target is loaded; none or several give null.
  if (manager == nullptr || manager->mCADDetectableData.size() != 1) return nullptr;
  const auto& data = manager->mCADDetectableData.begin()->second;
  if (data == nullptr || data->mObjectModel == nullptr) return nullptr;
  return data->mObjectModel->getMeshModel(false);
}

// Each configured name goes to at most one loader. Kinds are tried in the order image, QR code,
// CAD, map, and only enabled kinds are tried. A name is handed to a kind's loader only when
// getTargetType reports that kind on disk, and a name already loaded is skipped by later kinds.
bool ObjectTrackerFramework::loadTargets() {
  const TALVIQ::FrameworkConfig& config = *mConfig;
  auto manager = std::make_shared<TargetManager>(config);
  mFrameState->mTargetManager = manager;
  const std::vector<std::string>& names = config.mConfigTargetNames.value;
  const std::filesystem::path path(config.mConfigTargetPath.value);
  std::unordered_map<std::string, bool> loaded;
  std::unordered_map<std::string, bool> tried;
  // Both tables start at false for every name. A name listed twice shares one entry, so it is
  // loaded only once.
  for (const std::string& name : names) loaded[name] = tried[name] = false;
  struct Kind {
    bool enabled;
    TargetType type;
    bool (TargetManager::*load)(const std::string&, const std::filesystem::path&);
  };
  const Kind kinds[] = {
      {config.mDetectImageTargetEnabled.value, kTargetImage, &TargetManager::loadImageTarget},
      {config.mDetectQRCodeEnabled.value, kTargetQRCode, &TargetManager::loadQRCodeTarget},
      {config.mDetectCADTargetEnabled.value, kTargetCAD, &TargetManager::loadCADTarget},
      {config.mConfigMapTargetTrackerEnabled.value, kTargetMap, &TargetManager::loadMapTarget},
  };
  for (const Kind& kind : kinds) {
    if (!kind.enabled) continue;
    for (const std::string& name : names) {
      if (loaded[name]) continue;
      if (getTargetType(path, name) != kind.type) continue;
      tried[name] = true;
      // Calls the manager's loader for this kind through the member-function pointer in the table.
      loaded[name] = ((*manager).*kind.load)(name, path);
    }
  }
  // The manager's own errors are copied first. Errors for names that no loader was given are
  // appended below.
  mTargetLoadErrors = manager->loadErrors();
  // Names no loader was given: no target files of a known kind, or a kind switched off.
  for (const std::string& name : names) {
    if (tried[name]) continue;
    tried[name] = true;
    if (getTargetType(path, name) == kTargetUnknown) {
      mTargetLoadErrors.push_back(
          {TALVIQ::Messages::kTargetDoesNotExist, name, path, "no target files of a known kind"});
    } else {
      mTargetLoadErrors.push_back({TALVIQ::Messages::kTargetNotLoaded, name, path,
                                   "the detection of its kind is switched off"});
    }
  }
  // Returns true only when every distinct name loaded. A name never tried counts as a failure, and
  // an empty name list returns true.
  for (const auto& entry : loaded) {
    if (!entry.second) return false;
  }
  return true;
}

// Image-sequence play requires the resolution "VGA" or "P360" and fails otherwise. Any other play
// mode passes false with the P360 code.
bool ObjectTrackerFramework::createCameraNode() {
  const TALVIQ::FrameworkConfig& config = *mConfig;
  mCameraNode = std::make_unique<CameraNode>("CameraNode", false, mConfig);
  mCameraNode->setState(mFrameState.get());
  if (config.mConfigSequencePlayMode.value == "ImageSeq") {
    const std::string& resolution = config.mConfigSequenceImageResolution.value;
    if (resolution == "VGA") {
      mCameraNode->setSequenceResolution(true, kResolutionVGA);
    } else if (resolution == "P360") {
      mCameraNode->setSequenceResolution(true, kResolutionP360);
    } else {
      return false;
    }
  } else {
    mCameraNode->setSequenceResolution(false, kResolutionP360);
  }
  // Recording starts here only when both the recorder and its start-from-beginning flag are on.
  if (config.mRecorderEnabled.value && config.mRecorderStartFromBegin.value) {
    mCameraNode->startRecording();
  }
  return mCameraNode->initialize();
}

// Smoothers are made for image, QR-code and CAD targets only. Map targets get none, and
// updateResults passes their poses through unsmoothed.
void ObjectTrackerFramework::createPoseSmoothers() {
  const TALVIQ::FrameworkConfig& config = *mConfig;
  const OKAVision::SmoothingParameters parameters = SmoothingParametersFrom(config);
  const std::string& method = config.mTrackerPoseSmootherMethod.value;
  auto smoothers = std::make_unique<OKAVision::PoseSmootherMap>();
  const TargetManager& manager = *mFrameState->mTargetManager;
  OKAVision::makePoseSmoother(manager.mImageTrackableData, method, parameters, *smoothers);
  OKAVision::makePoseSmoother(manager.mQRCodeTrackableData, method, parameters, *smoothers);
  OKAVision::makePoseSmoother(manager.mCADTrackableData, method, parameters, *smoothers);
  mPoseSmoothers = std::move(smoothers);
}

void ObjectTrackerFramework::createRelocator() {
  // Relocated poses are validated on frame pyramids that halve from level to level.
  constexpr double kRelocatorScale = 0.5;
  // The detector and tracker nodes must already exist, because the relocator is shared with both
  // of them.
  mRelocator = std::make_shared<Relocator>();
  mRelocator->initialize(mFrameState->mTargetManager->mImageTrackableData, mFrameState->mCamera,
                         kRelocatorScale);
  ShareRelocator(mRelocator, mDetectorNode.get(), mTrackerNode.get());
}

// The detector, its sink and the pose sink were added to the node list in initialize; here the
// camera, tracker and SLAM nodes are added and the links are set. In threaded detection the camera
// feeds the tracker directly; otherwise the tracker runs after the detector. buildExecutionOrder
// runs last, after every link exists.
void ObjectTrackerFramework::linkNodes() {
  const TALVIQ::FrameworkConfig& config = *mConfig;
  addNode(mCameraNode.get());
  addNode(mTrackerNode.get());
  link(mCameraNode.get(), mDetectorNode.get());
  if (config.mDetectThreadedMode.value) {
    link(mCameraNode.get(), mTrackerNode.get());
  } else {
    link(mDetectorNode.get(), mTrackerNode.get());
  }
  if (mSLAMNode) {
    addNode(mSLAMNode.get());
    link(mTrackerNode.get(), mSLAMNode.get());
  }
  if (mPoseSinkNode) link(mTrackerNode.get(), mPoseSinkNode.get());
  if (mDetectorSinkNode) link(mDetectorNode.get(), mDetectorSinkNode.get());
  mRoot = mCameraNode.get();
  mExecutionOrder = buildExecutionOrder();
}

bool ObjectTrackerFramework::initialize() {
  OKA_PROFILE_BLOCK("RIRERI::ObjectTrackerFramework::initialize");
  // takeDown runs first so a repeated initialize starts from an empty graph. Any false return
  // below leaves mInitialized false, and the partly built nodes stay until the next takeDown.
  takeDown();
  if (mConfig == nullptr) return false;
  const TALVIQ::FrameworkConfig& config = *mConfig;
  mResults.clear();

  // 0. Configuration values, checked once; the nodes and the target manager then trust them.
  mTargetLoadErrors.clear();
  mConfigProblem = CheckFrameworkConfig(config);
  if (mConfigProblem) return false;

  // 1. Camera.
  if (mFrameState->mCamera == nullptr || mFrameState->mCamera->mFocalLength.x() == 0.0) return false;
  // 2. Targets.
  if (!loadTargets()) return false;
  // 3. Camera node.
  if (!createCameraNode()) return false;
  // 4. Detector node and its sink.
  mDetectorNode = CreateDetectorNode(config.mDetectThreadedMode.value, config, mFrameState.get());
  // A null detector node ends initialization before any tracker is created.
  if (mDetectorNode == nullptr) return false;
  addNode(mDetectorNode.get());
  if (config.mDetectSinkNodeEnabled.value) {
    mDetectorSinkNode = std::make_unique<DetectorSinkNode>(
        "DetectorSinkNode", config.mConfigDebugOutputPath.value + "detector_sink_data.csv");
    mDetectorSinkNode->setState(mFrameState.get());
    addNode(mDetectorSinkNode.get());
  }
  // 5. Tracker node and its sink.
  mTrackerNode = CreateTrackerNode(config, mFrameState.get());
  if (config.mTrackerSinkNodeEnabled.value) {
    mPoseSinkNode = std::make_unique<PoseSinkNode>(
        "PoseSinkNode", config.mConfigDebugOutputPath.value + "pose_sink_data.csv");
    mPoseSinkNode->setState(mFrameState.get());
    addNode(mPoseSinkNode.get());
  }
  if (!config.mTrackerImageTargetEnabled.value && !config.mTrackerQRCodeTargetEnabled.value &&
      !config.mTrackerCADTargetEnabled.value) {
    // With every tracker kind switched off, the tracker node is still created and linked, only
    // disabled.
    mTrackerNode->setEnabled(false);
  }
  // 6. SLAM node.
  if (config.mConfigMapTargetRecorderEnabled.value || config.mConfigMapTargetTrackerEnabled.value) {
    mSLAMNode = std::make_unique<SLAMNode>("SLAMNode", &config);
    mSLAMNode->setState(mFrameState.get());
    // The SLAM node's initialize receives true exactly when the recorder is off.
    if (!mSLAMNode->initialize(!config.mConfigMapTargetRecorderEnabled.value)) return false;
  }
  // 7. Relocator.
  if (config.mDetectRelocatorEnabled.value) createRelocator();
  // 8. Pose smoothers.
  if (config.mTrackerPoseSmootherEnabled.value) createPoseSmoothers();
  // 9. Graph.
  linkNodes();
  // Set only after the graph is linked, so it marks a complete build.
  mInitialized = true;
  return true;
}

OKAVision::int64 ObjectTrackerFramework::pushFrame(const InputFrame& frame) {
  // Frames go to the shared frame state, and its returned id is passed straight back.
  return mFrameState->pushFrame(frame);
}

void ObjectTrackerFramework::run() {
  OKA_PROFILE_BLOCK("RIRERI::ObjectTrackerFramework::run");
  // Results are merged only after all nodes have stepped, for the frame id current at that point.
  stepNodes();
  updateResults();
  // Once SLAM holds tracking, the tracker and detector are disabled for later runs. Nothing here
  // enables them again; only a new initialize rebuilds them.
  if (mSLAMNode != nullptr && mSLAMNode->holdsTracking()) {
    if (mTrackerNode) mTrackerNode->setEnabled(false);
    if (mDetectorNode) mDetectorNode->setEnabled(false);
  }
}

template <typename Record>
void ObjectTrackerFramework::mergeEntry(FrameResults& results, const std::string& name,
                                        const Record& entry, const ElementID& frameID) const {
  // operator[] creates the entry or overwrites it. Because updateResults merges tracking after
  // detection, a target present in both ends with the tracker's status and pose.
  TargetResult& result = results[name];
  result.mTargetName = name;
  result.mTargetType = entry.mTargetType;
  result.mStatus = entry.mStatus;
  result.mFrameID = frameID;
  result.setPose(entry.pose());
  result.mExtraData = entry.mExtraData;
  const std::shared_ptr<TargetManager>& manager = mFrameState->mTargetManager;
  if (manager) {
    const auto info = manager->mTargetMetaInfo.find(name);
    // Meta information is copied only when the manager holds an entry for this name.
    if (info != manager->mTargetMetaInfo.end()) result.mTargetInformation = info->second;
  }
}

void ObjectTrackerFramework::updateResults() {
  FrameResults results;
  const ElementID frameID = mFrameState->getCurrentFrameID();
  if (const std::optional<DetectorNodeData> detection = mFrameState->mDetectorNodeData.find(frameID)) {
    for (const auto& [name, entry] : detection->mResults) {
      mergeEntry(results, name, entry, frameID);
    }
  }
  if (std::optional<TrackerNodeData> tracking = mFrameState->mTrackerNodeData.find(frameID)) {
    if (mPoseSmoothers) {
      for (auto& [name, entry] : tracking->mResults) {
        const auto found = mPoseSmoothers->find(name);
        // Targets without a smoother (unknown method, kinds without one) pass unsmoothed.
        if (found == mPoseSmoothers->end() || found->second == nullptr) continue;
        OKAVision::SmoothingMethod<double>& smoother = *found->second;
        // A found pose is smoothed in place before the merge. A lost target resets an initialised
        // smoother, so its next pose is not blended with poses from before the loss.
        if (entry.mStatus != kTargetNotFound) {
          entry.setPose(smoother.smooth(entry.pose()));
        } else if (smoother.isInitialized()) {
          smoother.reset();
        }
      }
    }
    for (const auto& [name, entry] : tracking->mResults) {
      mergeEntry(results, name, entry, frameID);
    }
  }
  // The results are stored under the frame id read again here.
  mResults.store(mFrameState->getCurrentFrameID(), results);
}

FrameResults ObjectTrackerFramework::getTrackingResult() const {
  const ElementID frameID = mFrameState->getCurrentFrameID();
  // When the current frame has no results yet, the previous frame's are used, so frame 7 reads
  // frame 6. If neither exists, the result is empty.
  if (std::optional<FrameResults> current = mResults.find(frameID)) return *current;
  ElementID previous = frameID;
  // The subtraction is done in unsigned arithmetic, so it cannot overflow a signed value.
  previous.mID = static_cast<OKAVision::int64>(static_cast<OKAVision::uint64>(frameID.mID) - 1u);
  if (std::optional<FrameResults> before = mResults.find(previous)) return *before;
  return FrameResults();
}

void ObjectTrackerFramework::stop() {
  // The SLAM node is stopped before the other nodes.
  if (mSLAMNode) mSLAMNode->stopSLAM();
  stopNodes();
}

namespace {

// The SLAM frame state of the framework's SLAM node, or null.
SLAM::SLAMFrameState* SLAMStateOf(const SLAMNode* node) {
  // Returns null when there is no SLAM node, no map name, or no SLAM framework.
  if (node == nullptr || node->mapName().empty() || node->slamFramework() == nullptr) return nullptr;
  return node->slamFramework()->frameState().get();
}

}  // namespace

std::vector<std::pair<OKAVision::int64, Eigen::Vector3d>> ObjectTrackerFramework::getMapPoints(
    const std::string& name, OKAVision::int64 step) const {
  OKA_PROFILE_BLOCK("RIRERI::ObjectTrackerFramework::getMapPoints");
  std::vector<std::pair<OKAVision::int64, Eigen::Vector3d>> points;
  SLAM::SLAMFrameState* state = SLAMStateOf(mSLAMNode.get());
  // A step below 1 returns no points.
  if (state == nullptr || step < 1) return points;
  const SLAM::GuardedMaps::View maps = state->lockMaps();
  const auto found = maps.maps().find(name);
  if (found == maps.maps().end() || found->second == nullptr) return points;
  for (const auto& [id, point] : found->second->mMapPoints) {
    // Keeps only ids divisible by step, so step 3 keeps 0, 3, 6 and so on. The map lock is held
    // for the whole copy.
    if (id.mID % step == 0) points.emplace_back(id.mID, point.mPos);
  }
  return points;
}

OKAVision::uint64 ObjectTrackerFramework::getMapVersion(const std::string& name) const {
  SLAM::SLAMFrameState* state = SLAMStateOf(mSLAMNode.get());
  if (state == nullptr) return 0;
  std::shared_ptr<SLAM::Map> map;
  {
    // The table itself changes under the lock; the version is an atomic.
    const SLAM::GuardedMaps::View maps = state->lockMaps();
    const auto found = maps.maps().find(name);
    if (found == maps.maps().end() || found->second == nullptr) return 0;
    // Copying the shared pointer keeps the map alive after the lock is released, so the atomic
    // version can be read outside it.
    map = found->second;
  }
  return map->mVersion.load();
}

bool ObjectTrackerFramework::runMapTargetCreator() {
  OKA_PROFILE_BLOCK("RIRERI::ObjectTrackerFramework::runMapTargetCreator");
  if (mConfig == nullptr) return false;
  const std::string& targetName = mConfig->mConfigMapTargetRecorderTargetName.value;
  const auto nothingRecorded = [&targetName] {
    TALVIQ::Logger::instance().log(TALVIQ::Messages::kMapTargetNothingRecorded, targetName);
    return false;
  };
  if (mSLAMNode == nullptr) return nothingRecorded();
  // Saving needs either the recorder on or the SLAM node taking over tracking. Otherwise the call
  // only logs that nothing was recorded.
  if (!mConfig->mConfigMapTargetRecorderEnabled.value && !mSLAMNode->takesOverTracking()) {
    return nothingRecorded();
  }
  SLAM::SLAMFrameState* state = SLAMStateOf(mSLAMNode.get());
  if (state == nullptr) return nothingRecorded();
  std::shared_ptr<SLAM::Map> map;
  {
    const SLAM::GuardedMaps::View maps = state->lockMaps();
    // Looks up the map that the SLAM node currently names.
    const auto found = maps.maps().find(mSLAMNode->mapName());
    if (found == maps.maps().end() || found->second == nullptr) return nothingRecorded();
    map = found->second;
  }
  // The lock is already released here; saveMapTarget takes it again for its own copy.
  return saveMapTarget(map, targetName, mConfig->mConfigMapTargetRecorderOutputPath.value);
}

bool ObjectTrackerFramework::saveMapTarget(const std::shared_ptr<SLAM::Map>& map,
                                           const std::string& targetName,
                                           const std::string& outputPath) {
  TALVIQ::Logger& logger = TALVIQ::Logger::instance();
  SLAM::SLAMFrameState* state = SLAMStateOf(mSLAMNode.get());
  if (map == nullptr || state == nullptr) {
    logger.log(TALVIQ::Messages::kMapTargetNothingRecorded, targetName);
    return false;
  }
  MapTargetDetectableData data;
  data.mTargetName = targetName;
  // A fresh target is built for the save, with a fixed axis size of 0.1.
  data.mAxisSize = 0.1;
  OKAVision::uint64 version = 0;
  {
    const SLAM::GuardedMaps::View maps = state->lockMaps();
    // The version is read and the map copied under the same lock, so the saved version matches the
    // copied map. If this version was already saved for the same name, nothing is written and
    // false is returned.
    version = map->mVersion.load();
    const auto saved = mSavedMapVersions.find(targetName);
    if (saved != mSavedMapVersions.end() && saved->second == version) {
      logger.log(TALVIQ::Messages::kMapTargetUnchanged, targetName);
      return false;
    }
    *data.mMap = *map;
  }
  data.mVersion.store(version);
  std::string reason;
  // The file is written from the copy, outside the lock.
  if (!writeMapTarget(outputPath, data, &reason)) {
    logger.log(TALVIQ::Messages::kMapTargetNotWritten, targetName, outputPath, reason);
    return false;
  }
  // The version is recorded only after a successful write, so a failed write is retried on the
  // next call even if the map is unchanged.
  mSavedMapVersions[targetName] = version;
  if (data.mMap->mKeyframes.size() == 1) {
    // A single-keyframe map only adds a warning to the log; the save still counts as successful.
    logger.log(TALVIQ::Messages::kMapTargetSingleKeyframe, targetName);
  }
  logger.log(TALVIQ::Messages::kMapTargetSaved, targetName,
             targetFolder(outputPath, targetName).string());
  return true;
}

}  // namespace RIRERI
