/*
 * Drives an interface tracking framework with frames rendered by a MapTargetScene and scores what
 * it reports against the poses the frames were rendered from. TrackMapPath and HoldUntilMapFound
 * feed a framework the caller has already set up. RecordMapTarget sets one up itself for
 * map-target generation, feeds a recording path, waits through WaitForQuietMap for the map version
 * to settle, and then saves. RunSLAMInline and RecordMapTarget both reach the process-wide
 * InterfaceContext singleton, so they act on whatever framework that context holds; RunSLAMInline
 * returns false when the context has none.
 */
#include "support/MapTargetRun.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "OKAAPI/Private/InterfaceContext.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "support/LogCapture.h"

namespace okaapi_test {

// A world-to-camera pose's camera centre is the translation of its inverse; the result is in the
// poses' units, which are metres in the scenes.
double CameraCentreDistance(const SE3d& a, const SE3d& b) {
  return (a.inverse().mTranslation - b.inverse().mTranslation).norm();
}

// R_a^T R_b is the relative rotation, and its angle-axis angle, between 0 and pi, is converted to
// degrees.
double RotationDistanceDegrees(const SE3d& a, const SE3d& b) {
  return Eigen::AngleAxisd(a.rotationMatrix().transpose() * b.rotationMatrix()).angle() * 180.0 /
         3.141592653589793;
}

MapPathOutcome TrackMapPath(TALVIQ::TrackingFramework& framework, const MapTargetScene& scene,
                            const std::string& name, const std::vector<SE3d>& path,
                            std::uint32_t firstIndex) {
  MapPathOutcome outcome;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Frame seeds run on from firstIndex, so the default 500 renders frames 500, 501, and so on. A
    // failed process ends the walk with '!' as the last state, and that frame adds no counts.
    if (!framework.process(scene.renderRGB(path[i], firstIndex + static_cast<std::uint32_t>(i)))) {
      outcome.states += '!';
      break;
    }
    const auto results = framework.getTrackingResult();
    for (const auto& [other, result] : results) {
      // Another name with targetType 4 and trackingState 1 counts as a reported map target; the
      // break makes each frame count at most once, however many names qualify.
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
    // '+' means tracked with the image target in view, 'o' tracked with it out of view, '.' lost
    // in view, '_' lost out of view.
    outcome.states += tracked ? (inView ? '+' : 'o') : (inView ? '.' : '_');
    if (!tracked) continue;
    ++outcome.tracked;
    outcome.trackedOutOfView += inView ? 0 : 1;
    const SE3d pose = PoseFromInterface(found->second);
    // With a scene depth of 0.32 m, a centre 6.4 mm off gives 0.02, the edge of accurate.
    const double centre = CameraCentreDistance(pose, path[i]) / scene.sceneDepth();
    const double degrees = RotationDistanceDegrees(pose, path[i]);
    outcome.worstCentre = std::max(outcome.worstCentre, centre);
    outcome.worstDegrees = std::max(outcome.worstDegrees, degrees);
    const bool accurate = centre < 0.02 && degrees < 1.0;
    outcome.accurate += accurate ? 1 : 0;
    outcome.accurateOutOfView += accurate && !inView ? 1 : 0;
    // A frame between the two bounds, for example 3 % off or 2 degrees off, counts as neither
    // accurate nor wrong.
    outcome.wrong += centre > 0.05 || degrees > 3.0 ? 1 : 0;
  }
  return outcome;
}

int HoldUntilMapFound(TALVIQ::TrackingFramework& framework, const MapTargetScene& scene,
                      const std::string& name, const SE3d& pose) {
  // One rendering with the fixed index 900 is reused for every call, so only the framework's own
  // background work changes between frames.
  const TALVIQ::Image<3> view = scene.renderRGB(pose, 900);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // The loop is bounded by wall-clock time rather than by frame count. Frames are numbered from 1,
  // so success on the first call returns 1. Unlike TrackMapPath, targetType is not checked here.
  for (int frame = 1; std::chrono::steady_clock::now() < deadline; ++frame) {
    if (!framework.process(view)) return -1;
    const auto results = framework.getTrackingResult();
    const auto found = results.find(name);
    if (found != results.end() && found->second.trackingState == 1) return frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

bool RunSLAMInline(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / "inline_slam.json";
  {
    std::ofstream stream(file);
    // Both keys false make the mapper and the relocaliser run on the calling thread.
    stream << "{ \"Config.Mapper.RunOnBackground\": false, "
              "\"Config.Relocalizer.RunOnBackground\": false }\n";
    if (!stream) return false;
  }
  TALVIQ::InterfaceContext& context = TALVIQ::InterfaceContext::instance();
  if (context.framework == nullptr) return false;
  // The settings are written before initialize, so the new initialisation reads them.
  context.config.mDetectThreadedMode.value = false;
  context.config.mConfigExtendedTrackerConfigFile.value = file.string();
  return context.framework->initialize();
}

std::uint64_t WaitForQuietMap(TALVIQ::TrackingFramework& framework) {
  // The loop polls every 100 ms and stops after 10 unchanged polls in a row (about 1 s) or after
  // 300 polls (about 30 s), whichever comes first.
  std::uint64_t seen = framework.getMapVersion("");
  int quietPolls = 0;
  for (int poll = 0; poll < 300 && quietPolls < 10; ++poll) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t now = framework.getMapVersion("");
    // Any change resets the count, so a version that moves every 0.9 s keeps the loop running up
    // to the cap.
    quietPolls = now == seen ? quietPolls + 1 : 0;
    seen = now;
  }
  return seen;
}

MapRecording RecordMapTarget(const MapTargetScene& scene, const std::filesystem::path& data,
                             const std::filesystem::path& output,
                             const std::vector<SE3d>& recording, const std::string& targetName,
                             const std::string& mapName, bool inlineSLAM) {
  MapRecording outcome;
  TALVIQ::TrackingFramework framework;
  // Any setup failure returns with started still false and no frames fed.
  if (!framework.setCameraCalibration(scene.calibration()) ||
      !framework.setTargetDataPath(data.string()) || !framework.setTargetNames({targetName}) ||
      !framework.enableMapTargetGeneration(true, mapName, output.string()) ||
      !framework.initialize()) {
    return outcome;
  }
  // The detector inline, so that the image target is found in the first frames whatever the
  // machine's speed.
  TALVIQ::InterfaceContext& context = TALVIQ::InterfaceContext::instance();
  context.config.mDetectThreadedMode.value = false;
  // Both branches initialise the context's framework again, so the detector setting above takes
  // effect; with inlineSLAM the configuration file is written into the data folder.
  if (inlineSLAM ? !RunSLAMInline(data) : !context.framework->initialize()) return outcome;
  outcome.started = true;
  // Pacing: due is set 33.333 ms after each frame's sleep ends, so frame starts are at least that
  // far apart and rendering time falls inside the interval. With inlineSLAM, due is reset to now,
  // so there is no wait.
  auto due = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < recording.size(); ++i) {
    const TALVIQ::Image<3> frame = scene.renderRGB(recording[i], static_cast<std::uint32_t>(i));
    if (inlineSLAM) due = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(due);
    due = std::chrono::steady_clock::now() + std::chrono::microseconds(33333);
    if (!framework.process(frame)) break;
    const auto results = framework.getTrackingResult();
    const auto reported = [&results](const std::string& name) {
      const auto found = results.find(name);
      return found != results.end() && found->second.trackingState == 1;
    };
    const bool map = reported(mapName);
    // A -1 is pushed for each frame and overwritten when the map is reported, so centreErrors
    // holds exactly one entry per processed frame.
    outcome.centreErrors.push_back(-1.0);
    if (map) {
      const SE3d pose = PoseFromInterface(results.at(mapName));
      outcome.centreErrors.back() =
          CameraCentreDistance(pose, recording[i]) / scene.sceneDepth();
      outcome.worstCentre = std::max(outcome.worstCentre, outcome.centreErrors.back());
    }
    const bool target = reported(targetName);
    const bool inView = scene.imageTargetInView(recording[i]);
    // The states follow the map's reports; the image target's reports only feed firstTarget and
    // bothReported.
    outcome.states += map ? (inView ? '+' : 'o') : (inView ? '.' : '_');
    if (target && outcome.firstTarget < 0) outcome.firstTarget = static_cast<int>(i);
    if (map && outcome.firstMap < 0) outcome.firstMap = static_cast<int>(i);
    outcome.bothReported += map && target ? 1 : 0;
  }
  WaitForQuietMap(framework);
  // The capture is made just before the save and lives until return, so saveLog holds only lines
  // logged from here on.
  const LogCapture log;
  outcome.saved = framework.saveMapTarget();
  outcome.saveLog = log.payloads();
  return outcome;
}

}  // namespace okaapi_test
