/*
 * Runs the first tracking step after a detection. A fresh tracker node is bound to the shared
 * state and the next frame is pushed. The node processes only if its precondition holds, and the
 * pose is read from the state's latest tracker data. That data is cleared afterwards whether or
 * not tracking succeeded.
 */
#include "support/TrackerHandOver.h"

#include "RIRERI/ObjectTracker/Node/TrackerNode.h"
#include "support/DetectorNodeFixture.h"

namespace okaapi_test {

std::optional<OKAVision::SE3<double>> TrackFrameAfterDetection(
    RIRERI::TargetFrameState& state, const TALVIQ::FrameworkConfig& config,
    const OKAVision::GrayImage& next, const std::string& name) {
  RIRERI::TrackerNode tracker("TrackerNode", &config);
  tracker.setState(&state);
  tracker.initialize();
  PushCameraFrame(state, next, true);
  std::optional<OKAVision::SE3<double>> pose;
  // If the precondition fails, nothing is processed and the result stays empty.
  if (tracker.precondition()) {
    tracker.process();
    const RIRERI::TrackerNodeData data = state.getLatestTrackerData();
    const auto it = data.mResults.find(name);
    if (it != data.mResults.end() && it->second.mStatus == RIRERI::kTargetFound) {
      pose = it->second.pose();
    }
  }
  state.mTrackerNodeData.clear();
  return pose;
}

}  // namespace okaapi_test
