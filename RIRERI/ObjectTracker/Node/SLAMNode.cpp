/*
 * Drives a SLAM framework from the object tracker's shared frame state. initialize() resets the
 * node and builds the framework. In tracking mode it also copies each map target's map into the
 * framework with shifted keyframe ids. In recording mode it only notes the single image target.
 * Per new frame, process() starts the recording map from the image target's pose if needed, feeds
 * the frame into the SLAM frame state, runs the framework and converts the map-point tracker's
 * results into a tracker-node record. It then updates the hand-over and not-found counters and
 * merges the record into the shared history.
 */
#include "RIRERI/ObjectTracker/Node/SLAMNode.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/JsonConfigurationLoader.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/SLAM/Common/KeyframeTree.h"
#include "RIRERI/SLAM/Framework/TrackerNode.h"
#include "RIRERI/SLAM/Mapper/MapVerification.h"

namespace RIRERI {

namespace {

// Rebuilds the table with every key's mID shifted by `offset` and its mKey kept. Values are moved
// out of the consumed input. Example: offset 3 turns key {2, k} into {5, k}.
template <class T>
SLAM::IDMap<T> OffsetKeys(SLAM::IDMap<T>&& table, OKAVision::int64 offset) {
  SLAM::IDMap<T> moved;
  moved.reserve(table.size());
  for (auto& [id, value] : table) {
    moved.emplace(ElementID(id.mID + offset, id.mKey), std::move(value));
  }
  return moved;
}

}  // namespace

SLAMNode::SLAMNode(std::string name, const TALVIQ::FrameworkConfig* config)
    : ProcessNode<TargetFrameState>(std::move(name), false), mConfig(config) {}

SLAMNode::~SLAMNode() {
  // The framework's destructor stops and joins its workers.
  mSLAMFramework.reset();
}

void SLAMNode::stopSLAM() {
  if (mSLAMFramework != nullptr) mSLAMFramework->stop();
}

void SLAMNode::offsetKeyframeIDs(SLAM::Map& map, OKAVision::int64 offset) {
  const auto shift = [offset](ElementID& id) { id.mID += offset; };
  SLAM::IDMap<SLAM::Keyframe> keyframes;
  keyframes.reserve(map.mKeyframes.size());
  // Keyframes move into a new table because their keys change. Each keyframe's own mID gets the
  // same shifted id, so the stored id matches its new key.
  for (auto& [id, keyframe] : map.mKeyframes) {
    ElementID shifted = id;
    shift(shifted);
    keyframe.mID = shifted;
    keyframes.emplace(shifted, std::move(keyframe));
  }
  map.mKeyframes = std::move(keyframes);
  // Observations and points refer to keyframes by id, so they shift too. An invalid reference
  // keyframe id is left unshifted.
  for (auto& [id, observation] : map.mMapPointObservations) shift(observation.mKeyframeID);
  for (auto& [id, point] : map.mMapPoints) {
    if (point.mReferenceKeyframeID.isValid()) shift(point.mReferenceKeyframeID);
  }
  // The inner per-point tables are keyed by keyframe id as well, so each one is rebuilt with
  // shifted keys.
  for (auto& [point, byKeyframe] : map.mMapPointToKeyframeObservations) {
    byKeyframe = OffsetKeys(std::move(byKeyframe), offset);
  }
  map.mKeyframeToObservations = OffsetKeys(std::move(map.mKeyframeToObservations), offset);
  map.mKeyframeToMapPoints = OffsetKeys(std::move(map.mKeyframeToMapPoints), offset);
  shift(map.mLastKeyframeID);
}

void SLAMNode::loadSLAMConfiguration() {
  const std::string& path = mConfig->mConfigExtendedTrackerConfigFile.value;
  SLAMConfig loaded;
  // Loading into a local and assigning only on success means a failed load leaves mSLAMConfig
  // exactly as it was.
  if (TALVIQ::loadJsonConfiguration(loaded, path)) {
    mSLAMConfig = loaded;
    return;
  }
  // The file is read again only to choose the logged reason: empty text means missing, unreadable
  // or empty, and anything else means a parse or type failure.
  const char* reason = TALVIQ::readJsonText(path).empty()
                           ? "the file is missing, unreadable or empty"
                           : "it is not valid JSON or a value has the wrong type";
  TALVIQ::Logger::instance().log(TALVIQ::Messages::kSLAMConfigurationNotLoaded, path, reason);
}

bool SLAMNode::initialize(bool tracking) {
  // Each call starts from a clean node: the old framework and its workers go first, and the mode,
  // counters and names are cleared. An early false return therefore leaves mMapName empty and
  // process() idle.
  mSLAMFramework.reset();
  mTakesOverTracking = false;
  mTrackingMode = false;
  mFramesNotFound = 0;
  mOwnTracks = 0;
  mMapName.clear();
  mImageTargetName.clear();
  if (mState == nullptr || mConfig == nullptr || mState->mCamera == nullptr) return false;
  if (!mConfig->mConfigExtendedTrackerConfigFile.value.empty()) loadSLAMConfiguration();
  // Tracking mode follows the loaded maps without adding keyframes to them.
  if (tracking) mSLAMConfig.mMapperCreateKeyframeEnabled.value = false;
  std::string imageTargetName;
  if (!tracking) {
    const TargetManager* manager = mState->mTargetManager.get();
    // With two or more image targets, recording fails before any framework is built. With none, it
    // succeeds but stays idle because no map name is set.
    if (manager != nullptr && manager->mImageDetectableData.size() > 1) return false;
    if (manager != nullptr && manager->mImageDetectableData.size() == 1) {
      imageTargetName = manager->mImageDetectableData.begin()->first;
    }
  }

  mSLAMFramework = std::make_unique<SLAM::SLAMFramework>(mSLAMConfig);
  SLAM::SLAMFrameState& slamState = *mSLAMFramework->frameState();
  slamState.mCamera = mState->mCamera;
  // A failed framework initialisation drops the framework, so slamFramework() returns null and
  // process() does nothing.
  if (!mSLAMFramework->initialize()) {
    mSLAMFramework.reset();
    return false;
  }
  if (!tracking) {
    mImageTargetName = imageTargetName;
    // The map name, which process() waits on, is set only when an image target exists.
    if (!mImageTargetName.empty()) mMapName = mConfig->mConfigMapTargetRecorderTargetName.value;
    return true;
  }

  if (mState->mTargetManager != nullptr) {
    const TargetManager& manager = *mState->mTargetManager;
    // Maps are taken in sorted name order and the offset accumulates keyframe counts. Example: map
    // A with 4 keyframes gets offset 0 and map B then gets offset 4, so B's keyframe k becomes k +
    // 4.
    OKAVision::int64 offset = 0;
    // The maps stay locked while every map's keyframes are inserted into the shared keyframe tree
    // and the map is added.
    const SLAM::GuardedMaps::View maps = slamState.lockMaps();
    for (const std::string& name : SortedNames(manager.mMapDetectableData)) {
      const std::shared_ptr<MapTargetDetectableData>& target = manager.mMapDetectableData.at(name);
      if (target == nullptr || target->mMap == nullptr) continue;
      auto map = std::make_shared<SLAM::Map>(0, std::string());
      *map = *target->mMap;
      offsetKeyframeIDs(*map, offset);
      for (const auto& [id, keyframe] : map->mKeyframes) {
        SLAM::insertKeyframeToTree(maps.keyframeTree(), maps.keyframeMatchables(),
                                   maps.matchablePool(), keyframe);
      }
      mSLAMFramework->addMap(maps, map);
      // With several maps, the name of the last one added is kept.
      mMapName = map->mName;
      offset += static_cast<OKAVision::int64>(map->mKeyframes.size());
    }
  }
  mTakesOverTracking = true;
  mTrackingMode = true;
  return true;
}

std::optional<SLAMNode::MapSearchReport> SLAMNode::mapSearchReport() const {
  if (!mTrackingMode || mSLAMFramework == nullptr) return std::nullopt;
  MapSearchReport report;
  report.mMapName = mMapName;
  report.mFramesNotFound = mFramesNotFound;
  // The name of the map the relocaliser last searched replaces the node's map name when it is set.
  if (const SLAM::RelocalizerNode* relocalizer = mSLAMFramework->relocalizerNode()) {
    report.mLastAttempt = relocalizer->lastAttempt();
    if (!report.mLastAttempt.mMapName.empty()) report.mMapName = report.mLastAttempt.mMapName;
  }
  return report;
}

TrackerNodeData SLAMNode::convertResults(const ElementID& frameID) const {
  TrackerNodeData record;
  record.mFrameID = frameID;
  const SLAM::TrackerNode* tracker = mSLAMFramework->trackerNode();
  // Without a tracker or map-point tracker, the record carries only the frame id, so process()
  // publishes nothing.
  if (tracker == nullptr || tracker->mapPointTracker() == nullptr) return record;
  for (const auto& [name, result] : tracker->mapPointTracker()->results()) {
    TrackingResult& entry = record.mResults[name];
    entry.mTargetName = name;
    entry.mTargetType = kTargetMap;
    entry.mFrameID = frameID;
    record.mFrameID = frameID;
    // A map not tracked in this frame keeps an older result: it is reported as not tracked.
    if (result.mFrameID != frameID || !result.mSuccess) {
      entry.mStatus = kTargetNotFound;
      continue;
    }
    entry.mStatus = kTargetFound;
    entry.setPose(result.mPose);
    entry.mNumInliers = result.mInlierCount;
    entry.mRMSE = result.mInlierErrorSum;
    // Each correspondence becomes a keypoint record keyed by its map point's numeric id, filling
    // level 0 only. Outliers are marked kLowScore.
    for (const SLAM::MapPointCorrespondence& correspondence : result.mCorrespondences) {
      KeypointTrackRecord& point =
          entry.mExtraData[static_cast<OKAVision::uint64>(correspondence.mMapPoint.mID.mID)];
      point.mPosition[0] = correspondence.mFoundPos;
      point.mScore[0] = correspondence.mScore;
      point.mResidual[0] = correspondence.mSquaredError;
      point.mState[0] =
          correspondence.mInlier ? KeypointTrackRecord::kInlier : KeypointTrackRecord::kLowScore;
    }
  }
  return record;
}

std::vector<SLAM::KnownPoint> SLAMNode::knownPointsOf(const std::vector<TargetKeypoint>& keypoints) {
  constexpr std::size_t kMaxKnownPoints = 500;
  // Example: 1200 keypoints give step 2 and take indexes 0, 2, …, 998, which is 500 points. 999
  // keypoints give step 1 and stop after the first 500.
  const std::size_t step =
      keypoints.size() <= kMaxKnownPoints ? 1 : keypoints.size() / kMaxKnownPoints;
  std::vector<SLAM::KnownPoint> points;
  for (std::size_t i = 0; i < keypoints.size() && points.size() < kMaxKnownPoints; i += step) {
    SLAM::KnownPoint point;
    // Target keypoints are placed on the plane z = 0 of the target's frame.
    point.mPosition = Eigen::Vector3d(keypoints[i].mObjPos.x(), keypoints[i].mObjPos.y(), 0.0);
    point.mDescriptors.push_back(keypoints[i].mDescriptor);
    points.push_back(std::move(point));
  }
  return points;
}

bool SLAMNode::initializeMapFromTarget(const SLAM::GuardedMaps::View& maps,
                                       const CameraNodeData& camera) {
  if (mImageTargetName.empty() || mState->mTargetManager == nullptr) return false;
  // This uses the tracker record stored for this very camera frame, so the pose belongs to the
  // pyramid used for the keyframe.
  const std::optional<TrackerNodeData> tracked = mState->mTrackerNodeData.find(camera.mFrameID);
  if (!tracked) return false;
  // The result of the image target this map records from, not of any other target.
  const auto found = tracked->mResults.find(mImageTargetName);
  if (found == tracked->mResults.end() || found->second.mStatus != kTargetFound) return false;
  const auto target = mState->mTargetManager->mImageDetectableData.find(mImageTargetName);
  if (target == mState->mTargetManager->mImageDetectableData.end() || target->second == nullptr) {
    return false;
  }
  const OKAVision::SE3d pose(found->second.mOrientation, found->second.mPosition);

  auto map = std::make_shared<SLAM::Map>(0, mMapName);
  SLAM::FrameData frame;
  frame.mFrameID = camera.mFrameID;
  frame.mImagePyramid = camera.mImagePyramid;
  SLAM::SLAMFrameState& slamState = *mSLAMFramework->frameState();
  // The creator works on the new map, which no other thread sees yet.
  SLAM::GuardedMaps unshared;
  SLAM::KeyframeCreator creator(slamState.mCamera, &unshared);
  const ElementID keyframe = creator.createAndAddFromKnownPoints(
      *map, frame, pose, knownPointsOf(target->second->mKeypoints));
  // With no keyframe or no map points, nothing is added and a later frame retries.
  if (!keyframe.isValid() || map->mMapPoints.empty()) return false;
  if (!SLAM::verifyMap(*map, 1e-4)) return false;
  map->mVersion.fetch_add(1);
  mSLAMFramework->addMap(maps, map);
  if (SLAM::TrackerNode* tracker = mSLAMFramework->trackerNode()) {
    if (tracker->mapPointTracker() != nullptr) {
      // The tracker starts the new map at the image target's pose of this frame, passed with true.
      tracker->mapPointTracker()->setStartPose(mMapName, camera.mFrameID, pose, true);
    }
  }
  return true;
}

void SLAMNode::publishResults(const TrackerNodeData& record) {
  // If store() fails, the frame already has a record. The map's entries are then merged in,
  // replacing entries of the same name, and stored anew if the update fails too.
  if (mState->mTrackerNodeData.store(record.mFrameID, record)) return;
  // The tracker node stored the frame's image-target results first: the map's join them.
  const auto merge = [&record](TrackerNodeData& stored) {
    for (const auto& [name, entry] : record.mResults) stored.mResults[name] = entry;
  };
  if (!mState->mTrackerNodeData.update(record.mFrameID, merge)) {
    mState->mTrackerNodeData.store(record.mFrameID, record);
  }
}

void SLAMNode::countOwnTracks(const TrackerNodeData& record) {
  const auto found = record.mResults.find(mMapName);
  const bool tracked = found != record.mResults.end() && found->second.mStatus == kTargetFound;
  if (tracked) {
    // The count stops at kHandOverTracks. Once holdsTracking() is true a miss no longer resets it,
    // so the hand-over lasts until the next initialize(). Example: four tracks then a miss give 0,
    // and five in a row hand over.
    if (mOwnTracks < kHandOverTracks) ++mOwnTracks;
  } else if (!holdsTracking()) {
    mOwnTracks = 0;
  }
}

void SLAMNode::restartFromImageTarget(const ElementID& frameID) {
  // After the hand-over, or without an image target, the map runs from its own poses only.
  if (holdsTracking() || mImageTargetName.empty()) return;
  const std::optional<TrackerNodeData> tracked = mState->mTrackerNodeData.find(frameID);
  if (!tracked) return;
  const auto found = tracked->mResults.find(mImageTargetName);
  if (found == tracked->mResults.end() || found->second.mStatus != kTargetFound) return;
  SLAM::TrackerNode* tracker = mSLAMFramework->trackerNode();
  if (tracker == nullptr || tracker->mapPointTracker() == nullptr) return;
  const auto& states = tracker->mapPointTracker()->states();
  const auto state = states.find(mMapName);
  // A map tracked in the previous frame continues from its own pose.
  if (state != states.end() && state->second.mLastTrackedFrame.isValid() &&
      state->second.mLastTrackedFrame.mID + 1 == frameID.mID) {
    return;
  }
  const OKAVision::SE3d pose(found->second.mOrientation, found->second.mPosition);
  // The restart pose is set for this frame, which process() adds and runs right after.
  tracker->mapPointTracker()->setStartPose(mMapName, frameID, pose, true);
}

void SLAMNode::process() {
  if (mMapName.empty() || mSLAMFramework == nullptr || mState == nullptr) return;
  const ElementID frameID = mState->getCurrentFrameID();
  const std::optional<CameraNodeData> camera = mState->mCameraNodeData.find(frameID);
  // A frame without a pyramid can neither start nor track a map: it is skipped.
  if (!camera || camera->mImagePyramid == nullptr) return;
  // While recording without a map, each frame tries to start one under the maps lock. The count
  // check keeps an existing map from being started twice.
  if (!mTakesOverTracking) {
    SLAM::SLAMFrameState& slamState = *mSLAMFramework->frameState();
    const SLAM::GuardedMaps::View maps = slamState.lockMaps();
    if (maps.maps().count(mMapName) == 0 && initializeMapFromTarget(maps, *camera)) {
      mTakesOverTracking = true;
    }
  }
  if (!mTakesOverTracking) return;

  SLAM::FrameData frame;
  frame.mFrameID = frameID;
  frame.mImagePyramid = camera->mImagePyramid;
  // A map result already stored for this frame, if found, becomes the frame's pose prior.
  if (const std::optional<TrackerNodeData> tracked = mState->mTrackerNodeData.find(frameID)) {
    const auto found = tracked->mResults.find(mMapName);
    if (found != tracked->mResults.end() && found->second.mStatus == kTargetFound) {
      frame.mPosePrior = found->second.pose();
    }
  }
  restartFromImageTarget(frameID);
  SLAM::SLAMFrameState& slamState = *mSLAMFramework->frameState();
  // The frame state is advanced to this frame before the frame is added, and run() then processes
  // it.
  slamState.advanceFrame(frameID);
  slamState.addFrame(frameID, frame);
  mSLAMFramework->run();

  TrackerNodeData record = convertResults(frameID);
  record.mFrameID = frameID;
  countOwnTracks(record);
  if (mTrackingMode) {
    const bool found = std::any_of(record.mResults.begin(), record.mResults.end(),
                                   [](const auto& entry) { return entry.second.mStatus == kTargetFound; });
    // Example: three frames in a row with no map found give 3, and any found map resets the count
    // to 0.
    mFramesNotFound = found ? 0 : mFramesNotFound + 1;
  }
  // A frame without any map result writes nothing to the tracker-node history.
  if (!record.mResults.empty()) publishResults(record);
  mLastFrameID = frameID;
}

}  // namespace RIRERI
