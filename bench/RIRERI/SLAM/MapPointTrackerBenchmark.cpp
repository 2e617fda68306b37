// Map-point tracking of one 640 x 480 frame against a ground-truth map of about 2,000 points
// (eight keyframes of the desk scene), about 500 of them near the camera.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <vector>

#include "RIRERI/SLAM/Tracker/MapPointTracker.h"
#include "support/SLAMScene.h"

namespace {

using okaapi_test::SE3d;

// Shared scene: the camera, a ground-truth map built from eight keyframes, and the rendered test
// frames with their true poses.
struct Setup {
  std::shared_ptr<OKAVision::CameraD> camera;
  std::shared_ptr<RIRERI::SLAM::Map> map;
  std::vector<std::shared_ptr<const OKAVision::GrayImagePyramid>> frames;
  std::vector<SE3d> poses;
};

const Setup& GetSetup() {
  // The static local builds this once on first use, so map building and rendering stay outside the
  // timed loop.
  static const Setup setup = [] {
    Setup s;
    s.camera = std::make_shared<OKAVision::CameraD>(okaapi_test::LensCamera(640, 480, 600.0));
    const okaapi_test::TexturedScene scene = okaapi_test::MakeSLAMDeskScene(3);
    const okaapi_test::CameraSimulator simulator(*s.camera, 1);
    okaapi_test::GroundTruthMapOptions options;
    options.cornersPerKeyframe = 300;
    s.map = okaapi_test::BuildGroundTruthMap(
        simulator, scene, okaapi_test::MakeSLAMDeskTrajectory(8, 0.44, 0.03, 1.15),
        okaapi_test::TypicalCameraEffects(9), options);
    // The test frames come from a separate 40-pose path (0.42 against the map trajectory's 0.44),
    // not from the keyframes' own poses.
    const std::vector<SE3d> path = okaapi_test::MakeSLAMDeskTrajectory(40, 0.42);
    // Taking every fifth pose, i = 0, 5, ..., 35, gives eight test frames.
    for (int i = 0; i < 40; i += 5) {
      s.poses.push_back(path[static_cast<std::size_t>(i)]);
      s.frames.push_back(okaapi_test::MakeFramePyramid(
          simulator.render(scene, path[static_cast<std::size_t>(i)],
                           okaapi_test::TypicalCameraEffects(21), static_cast<std::uint32_t>(i))));
    }
    return s;
  }();
  return setup;
}

void BM_MapPointTrackerTrackFrame(benchmark::State& state) {
  const Setup& setup = GetSetup();
  RIRERI::SLAM::GuardedMaps maps;
  RIRERI::SLAM::MapPointTracker tracker(setup.camera, &maps);
  tracker.initialize(0.5, 4);
  tracker.addMap(setup.map);
  std::size_t index = 0;
  std::int64_t frameNumber = 0;
  std::uint64_t tracked = 0;
  std::uint64_t correspondences = 0;
  for (auto _ : state) {
    // Each frame starts from its true pose (given pose, a frame number that never follows).
    tracker.setStartPose("map", RIRERI::ElementID::Frame(frameNumber), setup.poses[index]);
    tracker.track({"map"}, RIRERI::ElementID::Frame(frameNumber), setup.frames[index]);
    const RIRERI::SLAM::TrackResult& result = tracker.results().at("map");
    tracked += result.mSuccess ? 1 : 0;
    correspondences += result.mCorrespondences.size();
    // The frames cycle, so the same eight images repeat after every eight iterations.
    index = (index + 1) % setup.frames.size();
    // Stepping by 2 keeps the ids even, so no id is ever reused.
    frameNumber += 2;
  }
  // The map does not change after setup, so its size is reported as a plain value.
  state.counters["map_points"] = static_cast<double>(setup.map->mMapPoints.size());
  // kAvgIterations divides the success count by the iterations, which gives a fraction in [0, 1].
  state.counters["tracked_fraction"] =
      benchmark::Counter(static_cast<double>(tracked), benchmark::Counter::kAvgIterations);
  // The correspondence total becomes a mean per iteration through kAvgIterations.
  state.counters["level0_correspondences"] =
      benchmark::Counter(static_cast<double>(correspondences), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MapPointTrackerTrackFrame)->Unit(benchmark::kMillisecond);

}  // namespace
