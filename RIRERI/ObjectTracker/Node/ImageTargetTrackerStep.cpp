#include "RIRERI/ObjectTracker/Node/ImageTargetTrackerStep.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Detector/Relocator/Relocator.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"

namespace RIRERI {

using namespace OKAVision;

namespace {

// Fills `target` from the front of `values`, at most its size; the rest keeps its value.
template <typename T, std::size_t N, typename Convert>
void CopyLevels(std::array<T, N>& target, const std::vector<int32>& values, Convert convert) {
  const std::size_t count = std::min(N, values.size());
  for (std::size_t i = 0; i < count; ++i) target[i] = convert(values[i]);
}

// Copies the configured "Tracker.ImageTarget." values into `tracker`'s parameters.
void ConfigureTracker(const TALVIQ::FrameworkConfig& config, ImageTargetTrackerImpl& tracker) {
  ImageTargetTrackerParameters parameters = tracker.parameters();
  CopyLevels(parameters.mNCCSearchRange, config.mTrackerImageTargetNCCSearchRange.value,
             [](int32 v) { return static_cast<uint8>(v & 0xff); });
  CopyLevels(parameters.mMaxPointsToTrack, config.mTrackerImageTargetMaxPointsToTrack.value,
             [](int32 v) { return v; });
  CopyLevels(parameters.mMinInliersForGoodTrack,
             config.mTrackerImageTargetMinInliersForGoodTrack.value, [](int32 v) { return v; });
  parameters.mNCCMinThreshold = config.mTrackerImageTargetNCCMinThreshold.value;
  parameters.mMaxRMSEInPixel = config.mTrackerImageTargetMaxRMSEInPixel.value;
  parameters.mUseLensDistortionLookup = config.mTrackerImageTargetUseLensDistortionLookup.value;
  parameters.mMotionPrediction = config.mTrackerImageTargetMotionPredictionEnabled.value;
  tracker.parameters() = parameters;
}

}  // namespace

// Defined here only: the node reaches it through the factory and lookup below.
class ImageTargetTrackerStep final : public TrackerStepOf<ImageTargetTrackerImpl> {
 public:
  ImageTargetTrackerStep()
      : TrackerStepOf(kTargetImage, &TALVIQ::FrameworkConfig::mTrackerImageTargetEnabled) {}

  void initialize(const TargetFrameState& state, const TALVIQ::FrameworkConfig& config) override {
    mTracker = std::make_unique<ImageTargetTrackerImpl>(state.mCamera);
    if (state.mTargetManager) {
      for (const auto& entry : state.mTargetManager->mImageTrackableData) {
        mTracker->addTarget(entry.second);
      }
    }
    mTracker->initialize(config.mTrackerImageTargetPyramidDownScale.value);
    ConfigureTracker(config, *mTracker);
  }

 private:
  std::vector<std::string> targetNames(const TargetManager& manager) const override {
    return SortedNames(manager.mImageTrackableData);
  }

  void publish(const TrackerFrame& frame, const CameraNodeData& camera,
               TrackerNodeData& out) override {
    for (const std::string& name : targetNames(*frame.state.mTargetManager)) {
      const ImageTargetTrackerImpl::Runtime* data = mTracker->runtimeData(name);
      if (data == nullptr || data->mLastFrame.mID != frame.frameID.mID) continue;
      TrackingResult& result = out.mResults[name];
      result.mTargetType = kTargetImage;
      result.mTargetName = name;
      result.setPose(data->mPose);
      result.mNumInliers = data->mStatistics.mNumInliers[0];
      result.mRMSE = data->mStatistics.mRMSE[0];
      result.mExtraData = data->mRecords;  // the same map type: copied without rehashing
      result.mStatus = data->mStatistics.mLevelSucceeded[0] ? kTargetFound : kTargetNotFound;
    }
    if (frame.relocator != nullptr) {
      frame.relocator->buffer(frame.state.getCurrentFrameID(), camera.mImagePyramid, out.mResults,
                              false);
    }
  }
};

std::unique_ptr<TrackerStep> MakeImageTargetTrackerStep() {
  return std::make_unique<ImageTargetTrackerStep>();
}

const ImageTargetTrackerImpl* ImageTargetTrackerOf(const TrackerStep& step) {
  return TrackerOf<ImageTargetTrackerStep>(step);
}

}  // namespace RIRERI
