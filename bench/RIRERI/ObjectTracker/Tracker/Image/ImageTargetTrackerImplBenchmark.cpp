// Time of the image-target tracker's frame after a detection (the pose is refined from two start
// levels) beside a tracked frame's, one target at 640 x 480.
#include <benchmark/benchmark.h>

#include <memory>

#include "RIRERI/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "support/TrackingScene.h"
#include "support/Trajectory.h"

namespace {

using okaapi_test::SE3d;
using okaapi_test::TrackingScene;
using RIRERI::ElementID;

void ImageTargetTrackerFrame(benchmark::State& state) {
  const bool handOver = state.range(0) != 0;
  TrackingScene scene(1, 640, 480);
  if (!scene.isValid()) {
    state.SkipWithError("scene");
    return;
  }
  RIRERI::ImageTargetTrackerImpl tracker(scene.camera());
  tracker.addTarget(scene.target(0));
  tracker.initialize(0.5);
  const SE3d camera =
      okaapi_test::LookAt(Eigen::Vector3d(0.01, -0.05, -0.45), Eigen::Vector3d::Zero());
  const SE3d truth = scene.targetPose(camera, 0);
  const auto pyramid = TrackingScene::Pyramid(scene.render(camera, 0));
  tracker.setTargetPose("target0", ElementID(0, ElementID::kFrameKey), truth);

  OKAVision::int64 id = 0;
  std::size_t tracked = 0;
  for (auto _ : state) {
    if (handOver) tracker.forgetTrack("target0");
    tracker.track(*pyramid, ElementID(id++, ElementID::kFrameKey), {"target0"});
    tracked += tracker.runtimeData("target0")->mStatistics.mLevelSucceeded[0] ? 1 : 0;
  }
  state.counters["tracked"] =
      benchmark::Counter(static_cast<double>(tracked), benchmark::Counter::kAvgIterations);
}

BENCHMARK(ImageTargetTrackerFrame)
    ->ArgName("handOver")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
