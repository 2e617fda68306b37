#include "RIRERI/ObjectTracker/Node/CADTargetTrackerStep.h"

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
    mTracker->createConstraints();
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

  // A frame without CAD targets to track leaves no CAD record.
  void recordNotTracked(const TargetManager&, TrackerNodeData&) const override {}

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
        }
        continue;
      }
      mTracker->setTargetCandidates(name, detection.mFrameID, detection.mCandidates);
      if (overrides) mTracker->restartFromDetections(name);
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
      if (state == nullptr || state->mFrameId.mID != frame.frameID.mID) continue;
      TrackingResult& result = out.mResults[name];
      result.mTargetType = kTargetCAD;
      result.mTargetName = name;
      result.mNumInliers = 0;
      result.mRMSE = 0.0;
      if (state->mIsTracking) {
        result.mStatus = kTargetFound;
        result.setPose(state->mPose.cast<double>());
      } else {
        result.mStatus = kTargetNotFound;
      }
    }
  }

  std::unique_ptr<CADTrackerImpl> mTracker;
  std::unordered_set<std::string> mStopped;  // targets given up in the current frame
  // The frame of the last re-check applied to each target.
  std::unordered_map<std::string, ElementID> mOverridesApplied;
};

std::unique_ptr<TrackerStep> MakeCADTargetTrackerStep() { return std::make_unique<CADTargetTrackerStep>(); }

const CADTrackerImpl* CADTargetTrackerOf(const TrackerStep& step) {
  return TrackerOf<CADTargetTrackerStep>(step);
}

}  // namespace RIRERI
