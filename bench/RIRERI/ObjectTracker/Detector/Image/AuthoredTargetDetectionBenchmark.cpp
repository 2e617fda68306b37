#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#ifdef OKAAPI_BENCH_HAVE_OPENCV_ORB
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#endif

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "support/CameraSimulator.h"
#include "support/DeskClutter.h"
#include "support/ImageTargetAuthoring.h"
#include "support/ImageTargetWriter.h"
#include "support/PhotoLikePicture.h"
#include "support/PlanarScene.h"
#include "support/TestPaths.h"
#include "support/ImageDetectorSetup.h"

namespace {

constexpr double kWidth = 0.2;

// The folder named by OKAAPI_BENCH_TARGETS, when set: BM_DetectAuthoredTargets then reads its
// targets from there and writes only those missing, so that builds of other versions (whose
// authoring options may differ) are timed on the same target files.
std::optional<std::filesystem::path> SharedTargetFolder() {
  const char* folder = std::getenv("OKAAPI_BENCH_TARGETS");
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return std::filesystem::path(folder);
}

// Authored target number `index` (a photograph-like picture of 480 x 384 pixels, default
// options), made once per process: authoring takes far longer than the detection measured.
// A target already in SharedTargetFolder() is not authored again: its record holds the name
// and the picture only.
const okaapi_test::ImageTargetFileRecord* AuthoredTarget(int index) {
  static std::vector<std::unique_ptr<okaapi_test::ImageTargetFileRecord>> records;
  static const std::optional<std::filesystem::path> shared = SharedTargetFolder();
  while (static_cast<int>(records.size()) <= index) {
    okaapi_test::ImageTargetOptions options;
    options.name = "target" + std::to_string(records.size());
    options.width = kWidth;
    OKAVision::GrayImage picture = okaapi_test::MakePhotoLikePicture(
        480, 384, static_cast<std::uint32_t>(100 + records.size()));
    if (shared && std::filesystem::exists(RIRERI::targetFolder(*shared, options.name))) {
      auto written = std::make_unique<okaapi_test::ImageTargetFileRecord>();
      written->name = options.name;
      written->picture = std::move(picture);
      records.push_back(std::move(written));
      continue;
    }
    auto record = okaapi_test::MakeImageTargetRecord(picture, options);
    if (!record) return nullptr;
    records.push_back(std::make_unique<okaapi_test::ImageTargetFileRecord>(std::move(*record)));
  }
  return records[static_cast<std::size_t>(index)].get();
}

// Writes targets 0 .. count - 1 of `target` into a fresh folder named after `folder` and loads
// them into `manager`; with `kept`, into that folder instead, those already there read as they
// are, and the folder stays. False when one could not be made or loaded.
bool LoadTargets(RIRERI::TargetManager& manager, int count, const char* folder,
                 const okaapi_test::ImageTargetFileRecord* (*target)(int),
                 const std::optional<std::filesystem::path>& kept = std::nullopt) {
  const std::filesystem::path root = kept ? *kept : okaapi_test::MakeTempDir(folder);
  bool loaded = true;
  for (int i = 0; i < count && loaded; ++i) {
    const okaapi_test::ImageTargetFileRecord* record = target(i);
    if (record == nullptr) return false;
    const std::filesystem::path files = RIRERI::targetFolder(root, record->name);
    loaded = ((kept && std::filesystem::exists(files)) ||
              okaapi_test::WriteImageTargetFiles(files, *record)) &&
             manager.loadImageTarget(record->name, root);
  }
  if (!kept) std::filesystem::remove_all(root);
  return loaded;
}

// Sets the detector up as the tracker node does for image targets (fixed RANSAC seed), adds
// every target of `manager` and trains the tree. Returns the targets' names.
std::unordered_set<std::string> SetUpDetector(RIRERI::DetectorImpl& detector,
                                              const RIRERI::TargetManager& manager,
                                              std::shared_ptr<OKAVision::CameraD> camera,
                                              int threads) {
  okaapi_test::ImageDetectorSetup setup;
  setup.threads = threads;
  okaapi_test::SetUpImageDetector(detector, std::move(camera), setup);
  std::unordered_set<std::string> names;
  for (const auto& entry : manager.mImageDetectableData) {
    detector.addTarget(entry.second.get(), false);
    names.insert(entry.first);
  }
  detector.trainTree();
  return names;
}

// The 640 x 480 webcam frame of BM_DetectAuthoredTargets: the first authored target on a
// cluttered desk, 330 px wide and tilted, or with `inView` false the desk alone.
OKAVision::GrayImage DeskFrame(const OKAVision::CameraD& camera, bool inView) {
  okaapi_test::TexturedScene scene;
  if (inView) {
    scene.addPlanarTarget("target0", AuthoredTarget(0)->picture, kWidth, okaapi_test::SE3d());
  }
  okaapi_test::AddDeskClutter(scene, okaapi_test::SE3d(), kWidth, 0.16, 3);
  const okaapi_test::CameraSimulator simulator(camera);
  return simulator.render(scene, okaapi_test::ViewPose(kWidth, 600.0, 330.0, 25.0, 40.0, 30.0),
                          okaapi_test::TypicalCameraEffects());
}

// The separate round's setting of RunAuthoredDetection: as configured, never, or on every frame
// without a detection.
enum class SeparateRound { kConfigured, kOff, kEveryFrame };

// The timing loop of BM_DetectAuthoredTargets and BM_DetectNothingInView.
void RunAuthoredDetection(benchmark::State& state, int count, int threads, bool inView,
                          SeparateRound round, int searched = 0) {
  TALVIQ::FrameworkConfig config;
  RIRERI::TargetManager manager(config);
  if (!LoadTargets(manager, count, "authored_detection", &AuthoredTarget, SharedTargetFolder())) {
    state.SkipWithError("authoring failed");
    return;
  }
  std::uint64_t keypoints = 0;
  for (const auto& entry : manager.mImageDetectableData) {
    keypoints += entry.second->mKeypoints.size();
  }
  auto camera = std::make_shared<OKAVision::CameraD>(okaapi_test::LensCamera(640, 480, 600.0));
  RIRERI::DetectorImpl detector;
  const std::unordered_set<std::string> names = SetUpDetector(detector, manager, camera, threads);
  if (round != SeparateRound::kConfigured) {
    detector.parameters().mSeparateRoundInterval =
        round == SeparateRound::kOff ? std::numeric_limits<std::uint32_t>::max() : 1u;
    detector.setParameters();
  }
  if (searched > 0) {
    detector.parameters().mSeparateRoundTargets = static_cast<std::uint32_t>(searched);
    detector.setParameters();
  }

  const OKAVision::GrayImage frame = DeskFrame(*camera, inView);
  OKAVision::GrayImagePyramid pyramid(4, 0.5);
  pyramid.build(frame, false, 5, 1.0, true);
  const RIRERI::TrackerNodeData noTracking;
  // The first frame without a detection takes the round at once: an untimed frame takes it, so
  // that the timed ones see the interval from its start.
  detector.detect(pyramid, names, noTracking);
  double separate = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(detector.detect(pyramid, names, noTracking));
    separate += static_cast<double>(detector.statistics().mSeparateSearches);
  }
  state.counters["found"] =
      detector.results().count("target0") != 0 && detector.results().at("target0").mNumInliers > 15
          ? 1.0
          : 0.0;
  state.counters["inliers"] =
      detector.results().count("target0") != 0
          ? static_cast<double>(detector.results().at("target0").mNumInliers)
          : 0.0;
  state.counters["keypoints"] = static_cast<double>(keypoints);
  state.counters["matches"] = static_cast<double>(detector.statistics().mMatches);
  state.counters["separate"] =
      separate / std::max(static_cast<double>(state.iterations()), 1.0);
}

// Detection time per 640 x 480 frame of targets written by the authoring tool with its default
// options (photograph-like pictures of 480 x 384 pixels; or read from OKAAPI_BENCH_TARGETS), with
// 1 or 5 targets registered (all looked for), on 1 or 2 threads. The frame shows the first target
// on a cluttered desk through a webcam (noise, blur, JPEG), or with `inView` 0 the desk alone (no
// target found: the detector searches pyramid level 1 too).
void BM_DetectAuthoredTargets(benchmark::State& state) {
  RunAuthoredDetection(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                       state.range(2) != 0, SeparateRound::kConfigured);
}
BENCHMARK(BM_DetectAuthoredTargets)
    ->ArgNames({"targets", "threads", "inView"})
    ->Args({1, 1, 1})->Args({5, 1, 1})->Args({1, 2, 1})->Args({5, 2, 1})
    ->Args({1, 1, 0})->Args({5, 1, 0})
    ->Unit(benchmark::kMillisecond);

// BM_DetectAuthoredTargets' desk without a target, 5 targets registered, one thread, with the
// round in the targets' own trees as configured (`round` 1), switched off (0) or taken on every
// frame (2), searching `searched` targets in their own trees (0: as configured): the first two
// give the share that round adds to frames without a target, the last the round's own cost.
void BM_DetectNothingInView(benchmark::State& state) {
  const auto round = state.range(0) == 0   ? SeparateRound::kOff
                     : state.range(0) == 2 ? SeparateRound::kEveryFrame
                                           : SeparateRound::kConfigured;
  RunAuthoredDetection(state, 5, 1, false, round, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_DetectNothingInView)
    ->ArgNames({"round", "searched"})
    ->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({1, 1})->Args({2, 1})->Args({1, 5})
    ->Args({2, 5})
    ->Unit(benchmark::kMillisecond);

#ifdef OKAAPI_BENCH_HAVE_OPENCV_ORB
cv::Mat AsMat(const OKAVision::GrayImage& image) {
  return cv::Mat(image.height(), image.width(), CV_8UC1,
                 const_cast<OKAVision::PixelGray8*>(image.data()),
                 static_cast<std::size_t>(image.stride()));
}

// The peer on BM_DetectAuthoredTargets' frames and pictures: OpenCV's ORB (1000 keypoints) on
// the frame, each registered target's ORB descriptors (made once from its picture, untimed)
// matched by brute force (two nearest, ratio 0.8), and a RANSAC homography (3 px) for each
// target with 10 matches or more. One thread; "found" as ours (more than 15 inliers on target 0).
void BM_OrbPipelinePeer(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool inView = state.range(1) != 0;
  cv::setNumThreads(1);
  const cv::Ptr<cv::ORB> orb = cv::ORB::create(1000);
  std::vector<std::vector<cv::KeyPoint>> targetKeypoints(static_cast<std::size_t>(count));
  std::vector<cv::Mat> targetDescriptors(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const okaapi_test::ImageTargetFileRecord* record = AuthoredTarget(i);
    if (record == nullptr) {
      state.SkipWithError("authoring failed");
      return;
    }
    orb->detectAndCompute(AsMat(record->picture), cv::noArray(),
                          targetKeypoints[static_cast<std::size_t>(i)],
                          targetDescriptors[static_cast<std::size_t>(i)]);
  }
  const OKAVision::CameraD camera = okaapi_test::LensCamera(640, 480, 600.0);
  const OKAVision::GrayImage frame = DeskFrame(camera, inView);
  const cv::BFMatcher matcher(cv::NORM_HAMMING);
  int found = 0;
  for (auto _ : state) {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    orb->detectAndCompute(AsMat(frame), cv::noArray(), keypoints, descriptors);
    found = 0;
    for (int i = 0; i < count && !descriptors.empty(); ++i) {
      std::vector<std::vector<cv::DMatch>> pairs;
      matcher.knnMatch(descriptors, targetDescriptors[static_cast<std::size_t>(i)], pairs, 2);
      std::vector<cv::Point2f> from;
      std::vector<cv::Point2f> to;
      for (const auto& pair : pairs) {
        if (pair.size() < 2 || pair[0].distance >= 0.8f * pair[1].distance) continue;
        from.push_back(targetKeypoints[static_cast<std::size_t>(i)][pair[0].trainIdx].pt);
        to.push_back(keypoints[pair[0].queryIdx].pt);
      }
      if (from.size() < 10) continue;
      cv::Mat mask;
      const cv::Mat homography = cv::findHomography(from, to, cv::RANSAC, 3.0, mask);
      benchmark::DoNotOptimize(homography.data);
      if (i == 0 && !mask.empty() && cv::countNonZero(mask) > 15) found = 1;
    }
  }
  state.counters["found"] = found;
}
BENCHMARK(BM_OrbPipelinePeer)
    ->ArgNames({"targets", "inView"})
    ->Args({1, 1})->Args({5, 1})->Args({1, 0})->Args({5, 0})
    ->Unit(benchmark::kMillisecond);
#endif

// Target `index` of the 1080p rows: photograph-like pictures of 800 x 640 pixels; the first, the
// one in view, with the default options, the others (there to crowd it) without simulated camera
// views. Made once per process.
const okaapi_test::ImageTargetFileRecord* CrowdTarget(int index) {
  static std::vector<std::unique_ptr<okaapi_test::ImageTargetFileRecord>> records;
  while (static_cast<int>(records.size()) <= index) {
    okaapi_test::ImageTargetOptions options;
    options.name = "photo" + std::to_string(records.size());
    options.width = kWidth;
    options.threads = 3;
    if (!records.empty()) options.views = 0;
    auto record = okaapi_test::MakeImageTargetRecord(
        okaapi_test::MakePhotoLikePicture(800, 640,
                                          static_cast<std::uint32_t>(40 + records.size())),
        options);
    if (!record) return nullptr;
    records.push_back(std::make_unique<okaapi_test::ImageTargetFileRecord>(std::move(*record)));
  }
  return records[static_cast<std::size_t>(index)].get();
}

// Detection time per 1920 x 1080 webcam frame that shows the first target about 330 px wide,
// tilted 35 degrees, on a cluttered desk, with 1, 5 or 20 targets registered (all looked for):
// with several, a frame the whole descriptor tree fails on is searched again in the targets' own
// trees, once per mSeparateRoundInterval such frames: the time is the average over those frames,
// "found" and "separate" the shares of frames with a detection and with that round.
void BM_DetectAmongManyTargets1080p(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  TALVIQ::FrameworkConfig config;
  RIRERI::TargetManager manager(config);
  if (!LoadTargets(manager, count, "crowd_detection", &CrowdTarget)) {
    state.SkipWithError("authoring failed");
    return;
  }
  auto camera = std::make_shared<OKAVision::CameraD>(okaapi_test::LensCamera(1920, 1080, 1536.0));
  RIRERI::DetectorImpl detector;
  const std::unordered_set<std::string> names =
      SetUpDetector(detector, manager, camera, detector.parameters().mThreadCount);
  okaapi_test::TexturedScene scene;
  scene.addPlanarTarget("photo0", CrowdTarget(0)->picture, kWidth, okaapi_test::SE3d());
  okaapi_test::AddDeskClutter(scene, okaapi_test::SE3d(), kWidth, 0.16, 47, 3.0);
  const okaapi_test::CameraSimulator simulator(*camera, 1);
  const OKAVision::GrayImage frame = simulator.render(
      scene, okaapi_test::ViewPose(kWidth, 1536.0, 330.0, 35.0, 40.0, 20.0),
      okaapi_test::TypicalCameraEffects(3));
  OKAVision::GrayImagePyramid pyramid(4, 0.5);
  pyramid.build(frame, false, 5, 1.0, true);
  const RIRERI::TrackerNodeData noTracking;
  double found = 0.0;
  double separate = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(detector.detect(pyramid, names, noTracking));
    const auto result = detector.results().find("photo0");
    found += result != detector.results().end() && result->second.mNumInliers > 15 ? 1.0 : 0.0;
    separate += static_cast<double>(detector.statistics().mSeparateSearches);
  }
  const double frames = std::max(static_cast<double>(state.iterations()), 1.0);
  state.counters["found"] = found / frames;
  state.counters["separate"] = separate / frames;
  state.counters["coarse"] = static_cast<double>(detector.statistics().mCoarseLevels);
}
BENCHMARK(BM_DetectAmongManyTargets1080p)
    ->ArgNames({"targets"})
    ->Arg(1)->Arg(5)->Arg(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
