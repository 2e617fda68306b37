#include "RIRERI/ObjectTracker/Node/CADTargetTrackerStep.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Renderer/OpenGL/WindowManager.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"

namespace RIRERI {

// Defined here only: the node reaches it through the factory and lookup below.
class CADTargetTrackerStep final : public TrackerStep {
 public:
  CADTargetTrackerStep()
      : TrackerStep(kTargetCAD, &TALVIQ::FrameworkConfig::mTrackerCADTargetEnabled) {}

  void initialize(const TargetFrameState& state, const TALVIQ::FrameworkConfig& config) override {
    if (!enabled(config) || !state.mCamera) return;
    // Creates the shared context on first use. Renderers take it under their context lease;
    // making it current here would leave it current on this thread outside any lease.
    OKAVision::OpenGL::WindowManager::getInstance();
    mTracker = std::make_unique<CADTrackerImpl>(*state.mCamera);
    mTrackedPoses.clear();
    mTracker->createConstraints();
    if (config.mTrackerCADTargetNoiseSeed.value >= 0) {
      const auto seed = static_cast<std::uint32_t>(config.mTrackerCADTargetNoiseSeed.value);
      mTracker->options().mNoiseSeed = seed;
      mTracker->options().mResampleSeed = seed;
    }
    if (!state.mTargetManager) return;
    const auto& table = state.mTargetManager->mCADTrackableData;
    for (const std::string& name : targetNames(*state.mTargetManager)) {
      if (table.at(name)) mTracker->addTarget(*table.at(name));
    }
  }

  // Null before an enabled initialize().
  const CADTrackerImpl* tracker() const { return mTracker.get(); }

 private:
  std::vector<std::string> targetNames(const TargetManager& manager) const override {
    return SortedNames(manager.mCADTrackableData);
  }

  // Every frame is kept for the tracker before anything is chosen: a first detection, which
  // comes many frames after its own, is carried forward through the frames since.
  void reviseChoice(const TrackerFrame& frame, TargetChoice&) override {
    if (!mTracker) return;
    const CameraNodeData camera = frame.state.getLatestCameraData();
    if (camera.mImagePyramid) mTracker->keepFrame(camera.mImagePyramid->getImage(0), frame.frameID);
  }

  bool ready() const override { return mTracker != nullptr; }

  void handOver(const TargetChoice& choice, const ElementID& frameID) override {
    mStopped.clear();
    for (const auto& [name, detection] : choice.handOver) {
      // A re-check's verdict is applied once, on the first frame that sees it.
      bool overrides = false;
      if (detection.mOverridesTrack) {
        ElementID& applied = mOverridesApplied[name];
        overrides = applied != detection.mFrameID;
        applied = detection.mFrameID;
      }
      if (detection.mStatus != kTargetFound) {
        if (overrides) {
          mTracker->stopTracking(name, frameID);
          mStopped.insert(name);
        } else if (detection.mMayResume) {
          mTracker->offerResumeOnly(name, detection.mFrameID);
        }
        continue;
      }
      if (!overrides) {
        mTracker->setTargetCandidates(name, detection.mFrameID, detection.mCandidates);
        continue;
      }
      // Moved on with the track (mostly), so not carried forward from the re-check's frame.
      mTracker->setTargetCandidates(name, detection.mFrameID,
                                    followTrackedMotion(name, detection), false);
      mTracker->restartFromDetections(name);
    }
    for (const std::string& name : choice.names) {
      if (choice.handOver.count(name) == 0) mTracker->setTargetCandidates(name, frameID, {});
    }
  }

  void trackOn(const OKAVision::GrayImagePyramid& pyramid, const ElementID& frameID,
               const std::unordered_set<std::string>& names) override {
    OKA_PROFILE_BLOCK("RIRERI::TrackerNode::processCADTarget");
    std::unordered_set<std::string> tracked = names;
    for (const std::string& name : mStopped) tracked.erase(name);
    // Level 0 is the frame's grey image itself.
    mTracker->track(pyramid.getImage(0), frameID, tracked);
  }

  void publish(const TrackerFrame& frame, const CameraNodeData&, TrackerNodeData& out) override {
    for (const std::string& name : SortedNames(frame.state.mTargetManager->mCADDetectableData)) {
      const CADTargetTrackingState* state = mTracker->state(name);
      const bool ofThisFrame = state != nullptr && state->mFrameId.mID == frame.frameID.mID;
      if (ofThisFrame) remember(name, *state);
      // A target the tracker did not process in this frame is recorded as not tracked, so that
      // the frame's own detection of it is not reported as its pose.
      TrackingResult& result = out.mResults[name];
      result.mTargetType = kTargetCAD;
      result.mTargetName = name;
      result.mNumInliers = 0;
      result.mRMSE = 0.0;
      if (ofThisFrame && state->mIsTracking) {
        result.mStatus = kTargetFound;
        result.setPose(state->mPose.cast<double>());
      } else {
        result.mStatus = kTargetNotFound;
      }
    }
  }

  // Keeps the pose tracked in `state`'s frame; a frame without a track forgets the target's
  // earlier poses, as no motion links them to later ones.
  void remember(const std::string& name, const CADTargetTrackingState& state) {
    std::map<OKAVision::int64, OKAVision::SE3<double>>& poses = mTrackedPoses[name];
    if (!state.mIsTracking) {
      poses.clear();
      return;
    }
    poses[state.mFrameId.mID] = state.mPose.cast<double>();
    while (poses.size() > kTrackedPosesKept) poses.erase(poses.begin());
  }

  // The candidates of a re-check's replacement, found on an earlier frame, moved as the track
  // moved since that frame: in a turn the object is no longer where the detection saw it.
  // Unchanged when the track has no pose for that frame or is not tracking now.
  std::vector<DetectionCandidate> followTrackedMotion(const std::string& name,
                                                      const DetectionResult& detection) const {
    std::vector<DetectionCandidate> candidates = detection.mCandidates;
    const auto poses = mTrackedPoses.find(name);
    if (poses == mTrackedPoses.end() || poses->second.empty()) return candidates;
    const auto then = poses->second.find(detection.mFrameID.mID);
    if (then == poses->second.end()) return candidates;
    // Object-to-camera poses: the camera's motion relative to the object maps the pose then to
    // the latest one.
    const OKAVision::SE3<double> motion = poses->second.rbegin()->second * then->second.inverse();
    for (DetectionCandidate& candidate : candidates) candidate.setPose(motion * candidate.pose());
    return candidates;
  }

  // About a second at camera rate: re-checks report within a few frames.
  static constexpr std::size_t kTrackedPosesKept = 32;

  std::unique_ptr<CADTrackerImpl> mTracker;
  std::unordered_set<std::string> mStopped;  // targets given up in the current frame
  // The poses tracked in the latest frames of each target, by frame number.
  std::unordered_map<std::string, std::map<OKAVision::int64, OKAVision::SE3<double>>> mTrackedPoses;
  // The frame of the last re-check applied to each target.
  std::unordered_map<std::string, ElementID> mOverridesApplied;
};

std::unique_ptr<TrackerStep> MakeCADTargetTrackerStep() { return std::make_unique<CADTargetTrackerStep>(); }

const CADTrackerImpl* CADTargetTrackerOf(const TrackerStep& step) {
  return TrackerOf<CADTargetTrackerStep>(step);
}

}  // namespace RIRERI
