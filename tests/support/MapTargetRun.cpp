#include "support/MapTargetRun.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <chrono>
#include <thread>

namespace okaapi_test {

double CameraCentreDistance(const SE3d& a, const SE3d& b) {
  return (a.inverse().mTranslation - b.inverse().mTranslation).norm();
}

double RotationDistanceDegrees(const SE3d& a, const SE3d& b) {
  return Eigen::AngleAxisd(a.rotationMatrix().transpose() * b.rotationMatrix()).angle() * 180.0 /
         3.141592653589793;
}

MapPathOutcome TrackMapPath(TALVIQ::TrackingFramework& framework, const MapTargetScene& scene,
                            const std::string& name, const std::vector<SE3d>& path,
                            std::uint32_t firstIndex) {
  MapPathOutcome outcome;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!framework.process(scene.renderRGB(path[i], firstIndex + static_cast<std::uint32_t>(i)))) {
      outcome.states += '!';
      break;
    }
    const auto results = framework.getTrackingResult();
    for (const auto& [other, result] : results) {
      if (other != name && result.targetType == 4 && result.trackingState == 1) {
        ++outcome.othersReported;
        break;
      }
    }
    const auto found = results.find(name);
    const bool inView = scene.imageTargetInView(path[i]);
    outcome.outOfView += inView ? 0 : 1;
    const bool tracked = found != results.end() && found->second.trackingState == 1 &&
                         found->second.targetType == 4;
    outcome.states += tracked ? (inView ? '+' : 'o') : (inView ? '.' : '_');
    if (!tracked) continue;
    ++outcome.tracked;
    outcome.trackedOutOfView += inView ? 0 : 1;
    const SE3d pose = PoseFromInterface(found->second);
    const double centre = CameraCentreDistance(pose, path[i]) / MapTargetScene::kSceneDepth;
    const double degrees = RotationDistanceDegrees(pose, path[i]);
    outcome.worstCentre = std::max(outcome.worstCentre, centre);
    outcome.worstDegrees = std::max(outcome.worstDegrees, degrees);
    const bool accurate = centre < 0.02 && degrees < 1.0;
    outcome.accurate += accurate ? 1 : 0;
    outcome.accurateOutOfView += accurate && !inView ? 1 : 0;
    outcome.wrong += centre > 0.05 || degrees > 3.0 ? 1 : 0;
  }
  return outcome;
}

int HoldUntilMapFound(TALVIQ::TrackingFramework& framework, const MapTargetScene& scene,
                      const std::string& name, const SE3d& pose) {
  const TALVIQ::Image<3> view = scene.renderRGB(pose, 900);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (int frame = 1; std::chrono::steady_clock::now() < deadline; ++frame) {
    if (!framework.process(view)) return -1;
    const auto results = framework.getTrackingResult();
    const auto found = results.find(name);
    if (found != results.end() && found->second.trackingState == 1) return frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

std::uint64_t WaitForQuietMap(TALVIQ::TrackingFramework& framework) {
  std::uint64_t seen = framework.getMapVersion("");
  int quietPolls = 0;
  for (int poll = 0; poll < 300 && quietPolls < 10; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t now = framework.getMapVersion("");
    quietPolls = now == seen ? quietPolls + 1 : 0;
    seen = now;
  }
  return seen;
}

}  // namespace okaapi_test
