#include "RIRERI/ObjectTracker/Node/TrackerNode.h"

#include <algorithm>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Common/Profiler.h"
#include "RIRERI/ObjectTracker/Detector/Relocator/Relocator.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetTrackableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"

namespace RIRERI {

using namespace OKAVision;

namespace {

// A detection of frame `detected` seen while working on frame `current`: 2 frames or more is
// too old for the QR-code tracker (low 32 bits, signed difference).
bool IsFreshDetection(const ElementID& current, const ElementID& detected) {
  const uint32 now = static_cast<uint32>(current.mID);
  const uint32 then = static_cast<uint32>(detected.mID);
  return static_cast<int32>(now - then) < 2;
}

// Fills `target` from the front of `values`, at most its size; the rest keeps its value.
template <typename T, std::size_t N, typename Convert>
void CopyLevels(std::array<T, N>& target, const std::vector<int32>& values, Convert convert) {
  const std::size_t count = std::min(N, values.size());
  for (std::size_t i = 0; i < count; ++i) target[i] = convert(values[i]);
}

}  // namespace

TrackerNode::TrackerNode(std::string name, const TALVIQ::FrameworkConfig* config)
    : ProcessNode<TargetFrameState>(std::move(name), false), mConfig(config) {}

TrackerNode::~TrackerNode() = default;

void TrackerNode::initialize() {
  OKA_PROFILE_BLOCK("RIRERI::TrackerNode::initialize");
  if (mState == nullptr || mConfig == nullptr) return;
  mImageTracker = std::make_unique<ImageTargetTrackerImpl>(mState->mCamera);
  if (mState->mTargetManager) {
    for (const auto& entry : mState->mTargetManager->mImageTrackableData) {
      mImageTracker->addTarget(entry.second);
    }
  }
  mImageTracker->initialize(mConfig->mTrackerImageTargetPyramidDownScale.value);
  configureImageTracker();
  if (mConfig->mTrackerQRCodeTargetEnabled.value) createQRCodeTracker();
}

void TrackerNode::configureImageTracker() {
  ImageTargetTrackerParameters parameters = mImageTracker->parameters();
  CopyLevels(parameters.mNCCSearchRange, mConfig->mTrackerImageTargetNCCSearchRange.value,
             [](int32 v) { return static_cast<uint8>(v & 0xff); });
  CopyLevels(parameters.mMaxPointsToTrack, mConfig->mTrackerImageTargetMaxPointsToTrack.value,
             [](int32 v) { return v; });
  CopyLevels(parameters.mMinInliersForGoodTrack,
             mConfig->mTrackerImageTargetMinInliersForGoodTrack.value, [](int32 v) { return v; });
  parameters.mNCCMinThreshold = mConfig->mTrackerImageTargetNCCMinThreshold.value;
  parameters.mMaxRMSEInPixel = mConfig->mTrackerImageTargetMaxRMSEInPixel.value;
  parameters.mUseLensDistortionLookup = mConfig->mTrackerImageTargetUseLensDistortionLookup.value;
  parameters.mMotionPrediction = mConfig->mTrackerImageTargetMotionPredictionEnabled.value;
  mImageTracker->parameters() = parameters;
}

bool TrackerNode::precondition() {
  if (mState == nullptr) return false;
  const ElementID current = mState->getCurrentFrameID();
  if (current == mLastFrameID) return false;
  mNodeData.mResults.clear();
  mLastFrameID = mState->getCurrentFrameID();
  mNodeData.mFrameID = mLastFrameID;
  return true;
}

void TrackerNode::process() {
  OKA_PROFILE_BLOCK("RIRERI::TrackerNode::process");
  if (mState == nullptr || mConfig == nullptr) return;
  if (mConfig->mTrackerImageTargetEnabled.value) processImageTarget();
  if (mConfig->mTrackerQRCodeTargetEnabled.value) processQRCode();
  // CAD targets join here with their tracker.
  mState->mTrackerNodeData.store(mLastFrameID, mNodeData);
}

TrackerNode::TargetChoice TrackerNode::findTargetsToTrack(int32 type) const {
  TargetChoice choice;
  if (mState == nullptr) return choice;
  const TargetManager* manager = mState->mTargetManager.get();
  const auto excluded = [manager](const std::string& name) {
    return manager != nullptr && manager->isExcluded(name);
  };

  const TrackerNodeData tracked = mState->getLatestTrackerData();
  for (const auto& entry : tracked.mResults) {
    const TrackingResult& result = entry.second;
    if (!excluded(entry.first) && result.mTargetType == type && result.mStatus == kTargetFound) {
      choice.names.insert(entry.first);
    }
  }

  // Image detections of any age start tracking: when detection takes longer than a frame, the
  // newest detection is always several frames old, and the tracker's own checks accept or
  // reject its pose on the current frame. A target already tracked keeps its tracked pose.
  const DetectorNodeData detected = mState->getLatestDetectorData();
  const bool anyAge = type == kTargetCAD || type == kTargetImage;
  const std::unordered_set<std::string> tracking = choice.names;
  for (const auto& entry : detected.mResults) {
    const DetectionResult& result = entry.second;
    if (excluded(entry.first) || result.mTargetType != type || result.mStatus != kTargetFound) {
      continue;
    }
    if (!anyAge && !IsFreshDetection(mLastFrameID, result.mFrameID)) continue;
    if (type == kTargetImage && tracking.count(entry.first) != 0) continue;
    choice.names.insert(entry.first);
    choice.handOver[entry.first] = result;
  }
  return choice;
}

template <typename Table>
void TrackerNode::markNotTracked(const Table& table, int32 type) {
  for (const auto& entry : table) {
    TrackingResult& result = mNodeData.mResults[entry.first];
    result.mTargetType = type;
    result.mTargetName = entry.first;
    result.mStatus = kTargetNotFound;
  }
}

template void TrackerNode::markNotTracked(const TargetTable<QRCodeTargetTrackableData>&, int32);

void TrackerNode::processImageTarget() {
  OKA_PROFILE_BLOCK("RIRERI::TrackerNode::processImageTarget");
  if (!mImageTracker || !mState->mTargetManager) return;
  const TargetManager& manager = *mState->mTargetManager;
  const TargetChoice choice = findTargetsToTrack(kTargetImage);
  if (choice.names.empty()) {
    markNotTracked(manager.mImageTrackableData, kTargetImage);
    return;
  }

  const CameraNodeData camera = mState->getLatestCameraData();
  if (!camera.mImagePyramid) {
    // No frame to track on: nothing is tracked in this frame.
    markNotTracked(manager.mImageTrackableData, kTargetImage);
    return;
  }
  for (const auto& entry : choice.handOver) {
    const DetectionResult& detection = entry.second;
    mImageTracker->setTargetPose(entry.first, detection.mFrameID,
                                 SE3<double>(detection.mOrientation, detection.mPosition));
  }
  mImageTracker->track(*camera.mImagePyramid, mLastFrameID, choice.names);

  for (const auto& entry : manager.mImageTrackableData) {
    const ImageTargetTrackerImpl::Runtime* data = mImageTracker->runtimeData(entry.first);
    if (data == nullptr || data->mLastFrame.mID != mLastFrameID.mID) continue;
    TrackingResult& result = mNodeData.mResults[entry.first];
    result.mTargetType = kTargetImage;
    result.mTargetName = entry.first;
    result.mOrientation = data->mPose.mRotation;
    result.mPosition = data->mPose.mTranslation;
    result.mNumInliers = data->mStatistics.mNumInliers[0];
    result.mRMSE = data->mStatistics.mRMSE[0];
    result.mExtraData = ExtraData(data->mRecords.begin(), data->mRecords.end());
    result.mStatus = data->mStatistics.mLevelSucceeded[0] ? kTargetFound : kTargetNotFound;
  }

  if (mRelocator) {
    mRelocator->buffer(mState->getCurrentFrameID(), camera.mImagePyramid, mNodeData.mResults,
                       false);
  }
}

}  // namespace RIRERI
