// Time of the image-target tracker's frame after a detection (the pose is refined from two start
// levels) beside a tracked frame's, one target at 640 x 480; and its mean frame time through a
// fast sweep with motion blur.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "RIRERI/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "support/CameraEffects.h"
#include "support/CameraSimulator.h"
#include "support/TargetPlaneGeometry.h"
#include "support/TrackingAccuracy.h"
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

// The test kit's sweep (the target crossing the view at 60-130 px per frame, smeared over half
// the frame time, webcam noise and JPEG), 24 frames tracked in a loop: the first frame of a
// round is handed over its true pose, the others follow the track until it is lost (a lost
// target waits for the detector, so the next frame starts a new round). Per iteration one frame.
void ImageTargetTrackerSweepFrame(benchmark::State& state) {
  TrackingScene scene(1, 640, 480);
  if (!scene.isValid()) {
    state.SkipWithError("scene");
    return;
  }
  const OKAVision::CameraD& camera = *scene.camera();
  const okaapi_test::CameraSimulator simulator(camera, 1);
  const auto geometry =
      okaapi_test::TargetPlaneGeometry::ForPicture(320, 240, TrackingScene::kTargetWidth);
  const std::vector<okaapi_test::AccuracyFrameSetup> frames = okaapi_test::MakeAccuracyFrames(
      okaapi_test::AccuracyMotion::kSweep, 24, camera, geometry);
  const okaapi_test::CameraEffects effects = okaapi_test::TypicalCameraEffects(7);
  std::vector<std::shared_ptr<OKAVision::GrayImagePyramid>> pyramids;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const SE3d& previous = frames[i > 0 ? i - 1 : 0].T_camera_world;
    pyramids.push_back(TrackingScene::Pyramid(simulator.render(
        scene.scene(), frames[i].T_camera_world, previous, effects, static_cast<std::uint32_t>(i))));
  }
  RIRERI::ImageTargetTrackerImpl tracker(scene.camera());
  tracker.addTarget(scene.target(0));
  tracker.initialize(0.5);
  tracker.parameters().mMaxPointsToTrack = {200, 50, 25, 25, 0};

  OKAVision::int64 id = 0;
  std::size_t i = 0;
  std::size_t tracked = 0;
  for (auto _ : state) {
    if (i == 0) {
      tracker.forgetTrack("target0");
      tracker.setTargetPose("target0", ElementID(id, ElementID::kFrameKey),
                            scene.targetPose(frames[0].T_camera_world, 0));
    }
    tracker.track(*pyramids[i], ElementID(id++, ElementID::kFrameKey), {"target0"});
    const bool ok = tracker.runtimeData("target0")->mStatistics.mLevelSucceeded[0];
    tracked += ok ? 1 : 0;
    i = ok ? (i + 1) % frames.size() : 0;
  }
  state.counters["tracked"] =
      benchmark::Counter(static_cast<double>(tracked), benchmark::Counter::kAvgIterations);
}

BENCHMARK(ImageTargetTrackerSweepFrame)->Unit(benchmark::kMillisecond);

}  // namespace
