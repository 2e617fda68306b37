// Per-frame time of the tracker node's process() while it tracks image targets (no detector):
// one target at 640 x 480 and 1280 x 720, and five targets; and of the frame that takes a
// detection made some frames before. Where OpenCV is found, its pyramidal
// KLT with a RANSAC homography follows one target along the same motion as the peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#ifdef OKAAPI_BENCH_HAVE_OPENCV_KLT
#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#endif

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Node/TrackerNode.h"
#include "support/TrackingScene.h"
#include "support/Trajectory.h"

namespace {

using okaapi_test::SE3d;
using okaapi_test::TrackingScene;
using RIRERI::ElementID;

// A view of all targets (they lie 0.3 m apart along x), moving slowly: `frames` camera poses.
std::vector<SE3d> SlowViewOfTargets(int targets, int frames) {
  const double span = 0.3 * (targets - 1);
  std::vector<SE3d> cameras;
  for (int i = 0; i < frames; ++i) {
    const Eigen::Vector3d eye(span / 2 + 0.002 * i, -0.05, -(0.45 + 0.7 * span));
    cameras.push_back(okaapi_test::LookAt(eye, Eigen::Vector3d(span / 2, 0.0, 0.0)));
  }
  return cameras;
}

// A tracker node with image tracking enabled over `scene`'s targets and camera.
struct TrackerNodeRig {
  explicit TrackerNodeRig(const TrackingScene& scene) : node("TrackerNode", &config) {
    config.mTrackerImageTargetEnabled.value = true;
    frameState.mTargetManager = scene.manager();
    frameState.mCamera = scene.camera();
    node.setState(&frameState);
  }

  TALVIQ::FrameworkConfig config;
  RIRERI::TargetFrameState frameState;
  RIRERI::TrackerNode node;
};

void TrackerNodeProcess(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int targets = static_cast<int>(state.range(2));
  TrackingScene scene(targets, width, height);
  if (!scene.isValid()) {
    state.SkipWithError("scene");
    return;
  }
  TrackerNodeRig rig(scene);
  RIRERI::TargetFrameState& frameState = rig.frameState;
  RIRERI::TrackerNode& node = rig.node;
  node.initialize();

  const int frames = 16;
  const std::vector<SE3d> cameras = SlowViewOfTargets(targets, frames);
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

// Time of the frame on which a detection `age` frames old is taken (one target at 640 x 480,
// moving as in TrackerNodeProcess): 0 is the detector's own frame; older ones are first tracked
// through the buffered frames since.
void TrackerNodeTakesDetection(benchmark::State& state) {
  const OKAVision::int64 age = state.range(0);
  TrackingScene scene(1, 640, 480);
  if (!scene.isValid()) {
    state.SkipWithError("scene");
    return;
  }
  TrackerNodeRig rig(scene);
  RIRERI::TargetFrameState& frameState = rig.frameState;
  RIRERI::TrackerNode& node = rig.node;

  const std::vector<SE3d> cameras = SlowViewOfTargets(1, static_cast<int>(age) + 1);
  std::vector<RIRERI::CameraNodeData> frameData;
  for (OKAVision::int64 i = 0; i <= age; ++i) {
    RIRERI::CameraNodeData data;
    data.mFrameID = ElementID(i, ElementID::kFrameKey);
    data.mGrayImage = scene.render(cameras[static_cast<std::size_t>(i)],
                                   static_cast<std::uint32_t>(i));
    data.mImagePyramid = TrackingScene::Pyramid(data.mGrayImage);
    frameData.push_back(data);
  }
  RIRERI::DetectorNodeData detections;
  detections.mFrameID = ElementID(0, ElementID::kFrameKey);
  RIRERI::DetectionResult& result = detections.mResults[scene.name(0)];
  const SE3d pose = scene.targetPose(cameras[0], 0);
  result.mTargetType = RIRERI::kTargetImage;
  result.mStatus = RIRERI::kTargetFound;
  result.mFrameID = detections.mFrameID;
  result.mOrientation = pose.mRotation;
  result.mPosition = pose.mTranslation;

  std::size_t tracked = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    node.initialize();  // a fresh tracker: the target not yet tracked
    frameState.mCameraNodeData.clear();
    frameState.mDetectorNodeData.clear();
    frameState.mTrackerNodeData.clear();
    // Each run on new frame ids: the node takes a frame once.
    const auto base = static_cast<OKAVision::int64>(runs) * (age + 1);
    for (RIRERI::CameraNodeData data : frameData) {
      data.mFrameID.mID += base;
      frameState.mCameraNodeData.store(data.mFrameID, data);
      frameState.setCurrentFrameID(data.mFrameID);
    }
    RIRERI::DetectorNodeData detected = detections;
    detected.mFrameID.mID += base;
    detected.mResults.begin()->second.mFrameID = detected.mFrameID;
    frameState.mDetectorNodeData.store(detected.mFrameID, detected);
    state.ResumeTiming();
    if (node.precondition()) node.process();
    state.PauseTiming();
    const auto found = node.nodeData().mResults.find(scene.name(0));
    tracked += found != node.nodeData().mResults.end() &&
                       found->second.mStatus == RIRERI::kTargetFound
                   ? 1
                   : 0;
    ++runs;
    state.ResumeTiming();
  }
  state.counters["tracked share"] =
      static_cast<double>(tracked) / static_cast<double>(std::max<std::size_t>(1, runs));
}

BENCHMARK(TrackerNodeTakesDetection)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(
    benchmark::kMillisecond);

#ifdef OKAAPI_BENCH_HAVE_OPENCV_KLT
// The peer: the 200 strongest corners of a frame (goodFeaturesToTrack) followed into the next
// frame by OpenCV's pyramidal Lucas-Kanade (21 x 21 window, 3 levels above full resolution, its
// pyramids with derivatives built beforehand, as ours are), then a RANSAC homography (3 px) from
// the points it followed. One target at 640 x 480 along TrackerNodeProcess's motion; per
// iteration one frame pair.
void KltHomographyPeer(benchmark::State& state) {
  TrackingScene scene(1, 640, 480);
  if (!scene.isValid()) {
    state.SkipWithError("scene");
    return;
  }
  cv::setNumThreads(1);  // one core, as the tracker node's step
  const int frames = 16;
  const std::vector<SE3d> cameras = SlowViewOfTargets(1, frames);
  const cv::Size window(21, 21);
  const int levels = 3;
  std::vector<std::vector<cv::Mat>> pyramids;
  std::vector<std::vector<cv::Point2f>> corners;
  for (int i = 0; i < frames; ++i) {
    const OKAVision::GrayImage image =
        scene.render(cameras[static_cast<std::size_t>(i)], static_cast<std::uint32_t>(i));
    const cv::Mat frame = cv::Mat(image.height(), image.width(), CV_8UC1,
                                  const_cast<OKAVision::PixelGray8*>(image.data()),
                                  static_cast<std::size_t>(image.stride()))
                              .clone();
    std::vector<cv::Mat> pyramid;
    cv::buildOpticalFlowPyramid(frame, pyramid, window, levels);
    pyramids.push_back(pyramid);
    std::vector<cv::Point2f> found;
    cv::goodFeaturesToTrack(frame, found, 200, 0.01, 7.0);
    corners.push_back(found);
  }
  std::size_t i = 0;
  double inliers = 0.0;
  std::vector<cv::Point2f> next;
  std::vector<unsigned char> status;
  std::vector<float> error;
  for (auto _ : state) {
    const std::size_t j = i + 1;
    cv::calcOpticalFlowPyrLK(pyramids[i], pyramids[j], corners[i], next, status, error, window,
                             levels);
    std::vector<cv::Point2f> from;
    std::vector<cv::Point2f> to;
    for (std::size_t k = 0; k < status.size(); ++k) {
      if (status[k] == 0) continue;
      from.push_back(corners[i][k]);
      to.push_back(next[k]);
    }
    cv::Mat mask;
    const cv::Mat homography = cv::findHomography(from, to, cv::RANSAC, 3.0, mask);
    inliers += mask.empty() ? 0.0 : cv::countNonZero(mask);
    benchmark::DoNotOptimize(homography.data);
    i = j + 1 < static_cast<std::size_t>(frames) ? j : 0;
  }
  state.counters["inliers"] =
      benchmark::Counter(inliers, benchmark::Counter::kAvgIterations);
}

BENCHMARK(KltHomographyPeer)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
