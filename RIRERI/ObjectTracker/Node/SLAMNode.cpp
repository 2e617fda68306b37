#include "RIRERI/ObjectTracker/Node/SLAMNode.h"

#include <mutex>
#include <utility>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/JsonConfigurationLoader.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/SLAM/Framework/KeyframeTree.h"
#include "RIRERI/SLAM/Framework/TrackerNode.h"

namespace RIRERI {

namespace {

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
  for (auto& [id, keyframe] : map.mKeyframes) {
    ElementID shifted = id;
    shift(shifted);
    keyframe.mID = shifted;
    keyframes.emplace(shifted, std::move(keyframe));
  }
  map.mKeyframes = std::move(keyframes);
  for (auto& [id, observation] : map.mMapPointObservations) shift(observation.mKeyframeID);
  for (auto& [id, point] : map.mMapPoints) {
    if (point.mReferenceKeyframeID.isValid()) shift(point.mReferenceKeyframeID);
  }
  for (auto& [point, byKeyframe] : map.mMapPointToKeyframeObservations) {
    byKeyframe = OffsetKeys(std::move(byKeyframe), offset);
  }
  map.mKeyframeToObservations = OffsetKeys(std::move(map.mKeyframeToObservations), offset);
  map.mKeyframeToMapPoints = OffsetKeys(std::move(map.mKeyframeToMapPoints), offset);
  shift(map.mLastKeyframeID);
}

bool SLAMNode::initialize(bool tracking) {
  mSLAMFramework.reset();
  mTakesOverTracking = false;
  mMapName.clear();
  mImageTargetName.clear();
  if (mState == nullptr || mConfig == nullptr || mState->mCamera == nullptr) return false;
  if (!mConfig->mConfigExtendedTrackerConfigFile.value.empty()) {
    SLAMConfig loaded;
    if (TALVIQ::loadJsonConfiguration(loaded, mConfig->mConfigExtendedTrackerConfigFile.value)) {
      mSLAMConfig = loaded;
    }
  }
  if (!tracking) return false;
  mSLAMConfig.mMapperCreateKeyframeEnabled.value = false;

  mSLAMFramework = std::make_unique<SLAM::SLAMFramework>(mSLAMConfig);
  SLAM::SLAMFrameState& slamState = *mSLAMFramework->frameState();
  slamState.mCamera = mState->mCamera;
  if (!mSLAMFramework->initialize()) {
    mSLAMFramework.reset();
    return false;
  }

  if (mState->mTargetManager != nullptr) {
    const TargetManager& manager = *mState->mTargetManager;
    OKAVision::int64 offset = 0;
    std::lock_guard<std::mutex> lock(slamState.mMapMutex);
    for (const std::string& name : SortedNames(manager.mMapDetectableData)) {
      const std::shared_ptr<MapTargetDetectableData>& target = manager.mMapDetectableData.at(name);
      if (target == nullptr || target->mMap == nullptr) continue;
      auto map = std::make_shared<SLAM::Map>(0, std::string());
      *map = *target->mMap;
      offsetKeyframeIDs(*map, offset);
      for (const auto& [id, keyframe] : map->mKeyframes) {
        SLAM::insertKeyframeToTree(slamState.mKeyframeTree, slamState.mKeyframeMatchables,
                                   slamState.mMatchablePool, keyframe);
      }
      mSLAMFramework->addMap(map);
      mMapName = map->mName;
      offset += static_cast<OKAVision::int64>(map->mKeyframes.size());
    }
  }
  mTakesOverTracking = true;
  return true;
}

TrackerNodeData SLAMNode::convertResults(const ElementID& frameID) const {
  TrackerNodeData record;
  record.mFrameID = frameID;
  const SLAM::TrackerNode* tracker = mSLAMFramework->trackerNode();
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

void SLAMNode::process() {
  if (mMapName.empty() || mSLAMFramework == nullptr || mState == nullptr) return;
  if (!mTakesOverTracking) return;
  const ElementID frameID = mState->getCurrentFrameID();
  const std::optional<CameraNodeData> camera = mState->mCameraNodeData.find(frameID);
  // A frame without a pyramid cannot be tracked: it is skipped.
  if (!camera || camera->mImagePyramid == nullptr) return;

  SLAM::FrameData frame;
  frame.mFrameID = frameID;
  frame.mImagePyramid = camera->mImagePyramid;
  if (const std::optional<TrackerNodeData> tracked = mState->mTrackerNodeData.find(frameID)) {
    const auto found = tracked->mResults.find(mMapName);
    if (found != tracked->mResults.end() && found->second.mStatus == kTargetFound) {
      frame.mPosePrior = found->second.pose();
    }
  }
  SLAM::SLAMFrameState& slamState = *mSLAMFramework->frameState();
  slamState.advanceFrame(frameID);
  slamState.addFrame(frameID, frame);
  mSLAMFramework->run();

  const TrackerNodeData record = convertResults(frameID);
  if (!record.mResults.empty()) {
    TrackerNodeData stored = record;
    stored.mFrameID = frameID;
    mState->mTrackerNodeData.store(frameID, stored);
  }
  mLastFrameID = frameID;
}

}  // namespace RIRERI
