#include "RIRERI/ObjectTracker/Node/ImageTargetTrackerStep.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <unordered_map>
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
    mSeenUpTo.clear();
  }

 private:
  // Each detection is taken once, and only when it is newer than every frame in which its
  // target was last tracked or detected before. One made on an earlier frame still in the
  // frame history is first tracked frame by frame up to the frame before this one: the frame
  // then follows a track (with its motion) instead of a pose the target has moved away from.
  // One lost on the way (a smeared or noisy frame), an older one, or one of this frame is
  // tried on this frame as it is.
  void reviseChoice(const TrackerFrame& frame, TargetChoice& choice) override {
    for (auto it = choice.handOver.begin(); it != choice.handOver.end();) {
      const std::string& name = it->first;
      const ElementID detected = it->second.mFrameID;
      const auto seen = mSeenUpTo.find(name);
      if (seen != mSeenUpTo.end() && detected.mID <= seen->second) {
        // Image detections are handed over only for targets not tracked on the last frame.
        choice.names.erase(name);
        it = choice.handOver.erase(it);
        continue;
      }
      mSeenUpTo[name] = detected.mID;
      const std::vector<CameraNodeData> frames =
          CatchUpFrames(frame.state, detected, frame.frameID, kMaxCatchUpFrames);
      bool tracked = !frames.empty();
      if (tracked) {
        mTracker->forgetTrack(name);
        mTracker->setTargetPose(name, detected, it->second.pose());
        for (std::size_t i = 0; i < frames.size() && tracked; ++i) {
          tracked = mTracker->trackOne(*frames[i].mImagePyramid, frames[i].mFrameID, name);
        }
      }
      it = tracked ? choice.handOver.erase(it) : std::next(it);
    }
  }

  std::vector<std::string> targetNames(const TargetManager& manager) const override {
    return SortedNames(manager.mImageTrackableData);
  }

  void publish(const TrackerFrame& frame, const CameraNodeData& camera,
               TrackerNodeData& out) override {
    for (const std::string& name : targetNames(*frame.state.mTargetManager)) {
      const ImageTargetTrackerImpl::Runtime* data = mTracker->runtimeData(name);
      if (data == nullptr || data->mLastFrame.mID != frame.frameID.mID) continue;
      if (data->mStatistics.mLevelSucceeded[0]) mSeenUpTo[name] = frame.frameID.mID;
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

  // Per target, the newest frame in which it was tracked or from which a detection was taken.
  std::unordered_map<std::string, int64> mSeenUpTo;
};

std::unique_ptr<TrackerStep> MakeImageTargetTrackerStep() {
  return std::make_unique<ImageTargetTrackerStep>();
}

const ImageTargetTrackerImpl* ImageTargetTrackerOf(const TrackerStep& step) {
  return TrackerOf<ImageTargetTrackerStep>(step);
}

}  // namespace RIRERI
