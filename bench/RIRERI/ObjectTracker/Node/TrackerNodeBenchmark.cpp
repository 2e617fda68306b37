// Per-frame time of the tracker node's process() while it tracks image targets (no detector):
// one target at 640 x 480 and 1280 x 720, and five targets.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Node/TrackerNode.h"
#include "support/TrackingScene.h"
#include "support/Trajectory.h"

namespace {

using okaapi_test::SE3d;
using okaapi_test::TrackingScene;
using RIRERI::ElementID;

void TrackerNodeProcess(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int targets = static_cast<int>(state.range(2));
  TrackingScene scene(targets, width, height);
  if (!scene.isValid()) {
    state.SkipWithError("scene");
    return;
  }
  TALVIQ::FrameworkConfig config;
  config.mTrackerImageTargetEnabled.value = true;
  RIRERI::TargetFrameState frameState;
  frameState.mTargetManager = scene.manager();
  frameState.mCamera = scene.camera();
  RIRERI::TrackerNode node("TrackerNode", &config);
  node.setState(&frameState);
  node.initialize();

  // A view of all targets (they lie 0.3 m apart along x), moving slowly.
  const double span = 0.3 * (targets - 1);
  std::vector<SE3d> cameras;
  const int frames = 16;
  for (int i = 0; i < frames; ++i) {
    const Eigen::Vector3d eye(span / 2 + 0.002 * i, -0.05, -(0.45 + 0.7 * span));
    cameras.push_back(okaapi_test::LookAt(eye, Eigen::Vector3d(span / 2, 0.0, 0.0)));
  }
  std::vector<RIRERI::CameraNodeData> frameData;
  for (int i = 0; i < frames; ++i) {
    RIRERI::CameraNodeData data;
    data.mGrayImage =
        scene.render(cameras[static_cast<std::size_t>(i)], static_cast<std::uint32_t>(i));
    data.mImagePyramid = TrackingScene::Pyramid(data.mGrayImage);
    frameData.push_back(data);
  }
  // Detections of every target on the first frame start the tracking.
  RIRERI::DetectorNodeData detections;
  detections.mFrameID = ElementID(0, ElementID::kFrameKey);
  for (int t = 0; t < targets; ++t) {
    RIRERI::DetectionResult& result = detections.mResults[scene.name(t)];
    const SE3d pose = scene.targetPose(cameras[0], t);
    result.mTargetType = RIRERI::kTargetImage;
    result.mStatus = RIRERI::kTargetFound;
    result.mFrameID = detections.mFrameID;
    result.mOrientation = pose.mRotation;
    result.mPosition = pose.mTranslation;
  }
  frameState.mDetectorNodeData.store(detections.mFrameID, detections);

  OKAVision::int64 id = 0;
  std::size_t tracked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RIRERI::CameraNodeData data = frameData[static_cast<std::size_t>(id % frames)];
    data.mFrameID = ElementID(id, ElementID::kFrameKey);
    frameState.mCameraNodeData.store(data.mFrameID, data);
    frameState.setCurrentFrameID(data.mFrameID);
    state.ResumeTiming();
    if (node.precondition()) node.process();
    state.PauseTiming();
    for (const auto& entry : node.nodeData().mResults) {
      tracked += entry.second.mStatus == RIRERI::kTargetFound ? 1 : 0;
    }
    ++id;
    state.ResumeTiming();
  }
  state.counters["tracked share"] =
      static_cast<double>(tracked) /
      static_cast<double>(std::max<OKAVision::int64>(1, id * targets));
}

BENCHMARK(TrackerNodeProcess)
    ->Args({640, 480, 1})
    ->Args({1280, 720, 1})
    ->Args({640, 480, 5})
    ->Args({1280, 720, 5})
    ->Unit(benchmark::kMillisecond);

}  // namespace
