// CAD detection and template training on 640 x 480 frames. Training renders through the shared
// OpenGL context (run with a display, e.g. `xvfb-run -a`). Detection times are for the box's
// trained templates on a rendered desk frame with the box in view, with 1 or 4 matching workers;
// the CPU column is the whole process's CPU time per frame (every thread), i.e. what one core
// spends on a frame.
//
// Beside OpenCV's Linemod (where its contrib rgbd module is there): the *SideBySide benchmarks
// time ours and the peer on one worker, in wall time, on the same desk frame, with templates of
// the same views at the same threshold (60). Run pinned to one core with repetitions interleaved:
//   taskset -c 3 xvfb-run -a build/bench/LinemodDetectorBenchmark --benchmark_filter=SideBySide
//     --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true  (one line)
// Frame preparation is a match against no class; matching is a whole match less it (the
// *MatchingShare* benchmarks run both in each iteration and time the difference). Ours keep
// 127 features per template and level, OpenCV's 63 at full size and 31 at its coarse level
// (counters "features", the mean over levels, and "coarse_features").
#include <benchmark/benchmark.h>

#ifdef OKAAPI_BENCH_HAVE_OPENCV_LINEMOD
#include <opencv2/core.hpp>
#include <opencv2/rgbd/linemod.hpp>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "OKAVision/Detection/LinemodDetector.h"
#include "OKAVision/Detection/LinemodTrainer.h"
#include "support/CADRayCaster.h"
#include "support/CADSceneFrame.h"
#include "support/GLTestContext.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {

using OKAVision::Linemod::LinemodDetector;
using OKAVision::Linemod::LinemodOptions;
using OKAVision::Linemod::TemplateCamera;

const TemplateCamera kCamera = TemplateCamera::make(640, 480, 600, 600, 320, 240);

// The box's target folder with a fine edge model, as the end-to-end tests train it.
okaapi_test::CADTrainingInput WriteBox(const std::filesystem::path& root) {
  okaapi_test::CADTargetOptions target;
  target.name = "box";
  target.textureSize = 0;
  target.edgeOptions.sampleSpacing = 0.002f;
  return okaapi_test::WriteCADTrainingInput(root, okaapi_test::MakeBoxSolid(), target);
}

// Box templates trained once per count for this process (the training is GL-bound).
struct TrainedBox {
  std::filesystem::path folder;
  std::shared_ptr<const OKAVision::ObjectModel<float>> model;
  bool ok = false;
  double fingerprint = 0.0;  // of the template set (TemplateSetFingerprint)
};

// FNV-1a over every template's level sizes and features, folded to six decimal digits (shown
// whole in the counter column): equal figures from two processes mean they timed the same set.
double TemplateSetFingerprint(const std::vector<OKAVision::Linemod::TemplatePyramid>& pyramids) {
  std::uint64_t hash = 1469598103934665603ull;
  const auto mix = [&hash](std::int64_t value) {
    hash = (hash ^ static_cast<std::uint64_t>(value)) * 1099511628211ull;
  };
  for (const auto& pyramid : pyramids) {
    for (const auto& level : pyramid) {
      mix(level.mSize.x());
      mix(level.mSize.y());
      for (const auto& feature : level.features) {
        mix(feature.x);
        mix(feature.y);
        mix(feature.label);
      }
    }
  }
  return static_cast<double>(hash % 1000000u);
}

// Trained on a thread of its own: the view sampling's per-thread generators are seeded at their
// first draw on a thread, so a fresh thread makes each count's template set depend on its seed
// alone, not on which counts or benchmarks ran before in this process.
const TrainedBox& BoxWithTemplates(int templates) {
  static std::map<int, TrainedBox> trained;
  auto found = trained.find(templates);
  if (found != trained.end()) return found->second;
  TrainedBox box;
  const auto input = WriteBox(okaapi_test::MakeTempDir("linemod-bench"));
  if (input.model && input.edges) {
    auto options = okaapi_test::QuickTrainingOptions(templates, 127, 3u);
    options.mMaxRadius = 0.6f;
    OKAVision::Linemod::LinemodTrainer trainer(options);
    std::thread([&] {
      box.ok = trainer.train(input.folder / "TRACK_CAD_TARGET_TEMPLATE.dat", *input.model,
                             kCamera, input.edges.get()) == 0;
    }).join();
    const auto& stored = trainer.store().mTemplates;
    if (box.ok && stored.count("box")) box.fingerprint = TemplateSetFingerprint(stored.at("box"));
    box.folder = input.folder;
    box.model = input.model;
  }
  return trained.emplace(templates, box).first->second;
}

OKAVision::GrayImage DeskFrame(const OKAVision::ObjectModel<float>& model) {
  okaapi_test::RayCastCamera rc;
  rc.width = 640, rc.height = 480, rc.fx = 600, rc.fy = 600, rc.cx = 320, rc.cy = 240;
  okaapi_test::CADSceneOptions scene;
  scene.seed = 11;
  scene.effects = okaapi_test::TypicalCameraEffects(3);
  const auto mesh = model.getMeshModel(true);
  const auto pose = okaapi_test::LookAtPose({0.15, 0.25, 0.3}, {0, 0, 0}, Eigen::Vector3d::UnitY());
  return okaapi_test::RenderCADSceneFrame({{mesh.get(), pose}}, rc, scene);
}

// Arguments: template count, matching workers.
void BM_DetectFrame(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  const TrainedBox& box = BoxWithTemplates(static_cast<int>(state.range(0)));
  if (!box.ok) {
    state.SkipWithError("training failed");
    return;
  }
  LinemodOptions options;
  options.mNumThreads = static_cast<int>(state.range(1));
  LinemodDetector detector(options);
  if (detector.addModel(*box.model, kCamera, nullptr, box.folder, "TRACK_CAD_TARGET_TEMPLATE.dat",
                        0) != 0) {
    state.SkipWithError("templates not readable");
    return;
  }
  const OKAVision::GrayImage frame = DeskFrame(*box.model);
  std::vector<OKAVision::DetectionHypothesis> hypotheses;
  for (auto _ : state) {
    detector.detect(hypotheses, frame, kCamera, {box.model});
    benchmark::DoNotOptimize(hypotheses.data());
  }
  state.counters["hypotheses"] = static_cast<double>(hypotheses.size());
}
BENCHMARK(BM_DetectFrame)
    ->Args({500, 1})
    ->Args({2000, 1})
    ->Args({500, 4})
    ->Args({2000, 4})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// Matching alone: the box's trained templates scored over the desk frame's prepared linear
// memories at the default threshold, on one worker (the frame preparation is not timed).
// matchClass lays out the templates' scan tables in every call, which match() does only when the
// store changed (the *SideBySide benchmarks time match()).
void BM_MatchTemplates(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  const TrainedBox& box = BoxWithTemplates(static_cast<int>(state.range(0)));
  if (!box.ok) {
    state.SkipWithError("training failed");
    return;
  }
  LinemodOptions options;
  options.mNumThreads = 1;
  LinemodDetector detector(options);
  if (detector.addModel(*box.model, kCamera, nullptr, box.folder, "TRACK_CAD_TARGET_TEMPLATE.dat",
                        0) != 0) {
    state.SkipWithError("templates not readable");
    return;
  }
  const OKAVision::GrayImage frame = DeskFrame(*box.model);
  OKAVision::Linemod::ColorGradientPyramid pyramid(frame, std::nullopt,
                                                   options.mDetectionGradient);
  OKAVision::Linemod::LinearMemoryMap memories;
  std::vector<OKAVision::Size2i> sizes;
  for (int32_t level = 0; level < static_cast<int32_t>(options.mTValues.size()); ++level) {
    if (level > 0) pyramid.pyrDown();
    const OKAVision::GrayImage orientations = pyramid.quantizedOrientations();
    sizes.push_back({orientations.width(), orientations.height()});
    for (int32_t T : options.mTValues[level]) {
      auto& memory = memories[{level, T}];
      memory = OKAVision::Linemod::computeLinearMemory(orientations, T,
                                                        detector.responseLookupTable());
      // As the detector prepares the coarsest level.
      if (level + 1 == static_cast<int32_t>(options.mTValues.size())) {
        OKAVision::Linemod::poolLinearMemory(memory);
      }
    }
  }
  const auto& pyramids = detector.templateStore().mTemplates.at("box");
  state.counters["template_set"] = box.fingerprint;
  std::vector<OKAVision::Linemod::Match> matches;
  for (auto _ : state) {
    matches = detector.matchClass(memories, sizes, options.mMatchingThreshold, "box", pyramids);
    benchmark::DoNotOptimize(matches.data());
  }
  state.counters["matches"] = static_cast<double>(matches.size());
  state.counters["features"] = static_cast<double>(options.mNumFeatures);
}
BENCHMARK(BM_MatchTemplates)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// The gradient pyramid and the linear memories of a frame alone (no templates).
void BM_PrepareFrame(benchmark::State& state) {
  LinemodOptions options;
  LinemodDetector detector(options);
  okaapi_test::RayCastCamera rc;
  rc.width = 640, rc.height = 480;
  okaapi_test::CADSceneOptions scene;
  scene.effects = okaapi_test::TypicalCameraEffects(3);
  const OKAVision::GrayImage frame = okaapi_test::RenderCADSceneFrame({}, rc, scene);
  for (auto _ : state) benchmark::DoNotOptimize(detector.match(frame, 60.0f, {"none"}, false));
}
BENCHMARK(BM_PrepareFrame)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// One training run of the box (default options but the template count; 640 x 480 camera).
void BM_TrainBox(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  const auto root = okaapi_test::MakeTempDir("linemod-train-bench");
  const auto input = WriteBox(root);
  if (!input.model || !input.edges) {
    state.SkipWithError("target folder not written");
    return;
  }
  LinemodOptions options;
  options.mNumTemplates = static_cast<int>(state.range(0));
  options.mSeed = 5u;
  int result = -1;
  for (auto _ : state) {
    OKAVision::Linemod::LinemodTrainer trainer(options);
    result = trainer.train(root / "out.dat", *input.model, kCamera, input.edges.get());
  }
  if (result != 0) state.SkipWithError("training failed");
  state.counters["templates"] = static_cast<double>(options.mNumTemplates);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_TrainBox)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Side-by-side runs: the fastest repetition besides the mean and median.
double FastestRun(const std::vector<double>& runs) {
  return runs.empty() ? 0.0 : *std::min_element(runs.begin(), runs.end());
}

// Ours on one worker.
LinemodOptions OneWorker() {
  LinemodOptions options;
  options.mNumThreads = 1;
  return options;
}

// The desk frame with the box in view (the scene of the side-by-side benchmarks; no training).
const OKAVision::GrayImage& SideBySideFrame() {
  static const OKAVision::GrayImage frame = [] {
    const auto input = WriteBox(okaapi_test::MakeTempDir("linemod-side-by-side"));
    return input.model ? DeskFrame(*input.model) : OKAVision::GrayImage();
  }();
  return frame;
}

// Runs `prepare` and then `match` in every iteration and takes the difference as the
// iteration's time: the matching share of a whole match, measured against the preparation of
// the same moment.
template <class Prepare, class Match>
void TimeMatchingShare(benchmark::State& state, Prepare&& prepare, Match&& match) {
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    prepare();
    const auto t1 = Clock::now();
    match();
    const auto t2 = Clock::now();
    const double share = std::chrono::duration<double>((t2 - t1) - (t1 - t0)).count();
    state.SetIterationTime(std::max(share, 1e-9));
  }
}

// Ours on one worker with the box's `templates` templates for the desk frame; null after
// skipping the benchmark when they cannot be had.
std::unique_ptr<LinemodDetector> OneWorkerWithBox(benchmark::State& state, int templates) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return nullptr;
  }
  const TrainedBox& box = BoxWithTemplates(templates);
  if (!box.ok || SideBySideFrame().empty()) {
    state.SkipWithError("training failed");
    return nullptr;
  }
  auto detector = std::make_unique<LinemodDetector>(OneWorker());
  if (detector->addModel(*box.model, kCamera, nullptr, box.folder,
                         "TRACK_CAD_TARGET_TEMPLATE.dat", 0) != 0) {
    state.SkipWithError("templates not readable");
    return nullptr;
  }
  state.counters["template_set"] = box.fingerprint;
  return detector;
}

// Our frame preparation: gradients, orientations, spreading, response maps and linear memories
// of every level (a match against no class).
void BM_PrepareFrameSideBySide(benchmark::State& state) {
  const OKAVision::GrayImage& frame = SideBySideFrame();
  if (frame.empty()) {
    state.SkipWithError("no desk frame");
    return;
  }
  LinemodDetector detector(OneWorker());
  for (auto _ : state) benchmark::DoNotOptimize(detector.match(frame, 60.0f, {"none"}, false));
}
BENCHMARK(BM_PrepareFrameSideBySide)
    ->ComputeStatistics("min", FastestRun)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Our whole match of the box's templates in the desk frame (frame preparation included).
void BM_MatchFrameSideBySide(benchmark::State& state) {
  const int templates = static_cast<int>(state.range(0));
  const OKAVision::GrayImage& frame = SideBySideFrame();
  const std::unique_ptr<LinemodDetector> found = OneWorkerWithBox(state, templates);
  if (!found) return;
  LinemodDetector& detector = *found;
  std::size_t matches = 0;
  for (auto _ : state) {
    const auto result = detector.match(frame, 60.0f, {"box"}, false);
    matches = result.matches.size();
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["templates"] = static_cast<double>(templates);
  state.counters["features"] = static_cast<double>(detector.options().mNumFeatures);
  state.counters["coarse_features"] = static_cast<double>(detector.options().mNumFeatures);
}
BENCHMARK(BM_MatchFrameSideBySide)
    ->Arg(500)
    ->Arg(2000)
    ->ComputeStatistics("min", FastestRun)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The matching share of our whole match (BM_MatchFrameSideBySide less BM_PrepareFrameSideBySide,
// both in every iteration).
void BM_MatchingShareSideBySide(benchmark::State& state) {
  const int templates = static_cast<int>(state.range(0));
  const OKAVision::GrayImage& frame = SideBySideFrame();
  const std::unique_ptr<LinemodDetector> found = OneWorkerWithBox(state, templates);
  if (!found) return;
  LinemodDetector& detector = *found;
  TimeMatchingShare(
      state, [&] { benchmark::DoNotOptimize(detector.match(frame, 60.0f, {"none"}, false)); },
      [&] { benchmark::DoNotOptimize(detector.match(frame, 60.0f, {"box"}, false)); });
  state.counters["templates"] = static_cast<double>(templates);
  state.counters["features"] = static_cast<double>(detector.options().mNumFeatures);
}
BENCHMARK(BM_MatchingShareSideBySide)
    ->Arg(500)
    ->Arg(2000)
    ->ComputeStatistics("min", FastestRun)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

#ifdef OKAAPI_BENCH_HAVE_OPENCV_LINEMOD
cv::Mat AsMat(const OKAVision::GrayImage& image) {
  return cv::Mat(image.height(), image.width(), CV_8UC1, const_cast<uint8_t*>(image.row(0)[0].v),
                 static_cast<std::size_t>(image.stride()));
}

// OpenCV's default gradient detector with a template for each view of our box's templates: the
// box ray-cast at the view's pose (grey, mask where the box is). Features per template averaged
// over its levels in `features`.
struct PeerDetector {
  cv::Ptr<cv::linemod::Detector> detector;
  double features = 0.0;
  double coarseFeatures = 0.0;  // at its coarsest level
};

// OpenCV's default gradient detector (63 features, strong threshold 55, T 5 and 8 on two levels)
// with our detection's weak gradient threshold (40, OpenCV's default 10), so that the same frame
// pixels keep an orientation.
cv::Ptr<cv::linemod::Detector> PeerLinemod() {
  const std::vector<cv::Ptr<cv::linemod::Modality>> modalities{
      cv::makePtr<cv::linemod::ColorGradient>(OneWorker().mDetectionGradient.mWeakThreshold, 63,
                                              55.0f)};
  return cv::makePtr<cv::linemod::Detector>(modalities, std::vector<int>{5, 8});
}

const PeerDetector& PeerWithTemplates(int templates) {
  static std::map<int, PeerDetector> trained;
  auto found = trained.find(templates);
  if (found != trained.end()) return found->second;
  PeerDetector peer;
  const TrainedBox& box = BoxWithTemplates(templates);
  if (box.ok) {
    peer.detector = PeerLinemod();
    okaapi_test::RayCastCamera rc;
    rc.width = 640, rc.height = 480, rc.fx = 600, rc.fy = 600, rc.cx = 320, rc.cy = 240;
    const auto mesh = box.model->getMeshModel(true);
    LinemodDetector ours;
    if (mesh && ours.addModel(*box.model, kCamera, nullptr, box.folder,
                              "TRACK_CAD_TARGET_TEMPLATE.dat", 0) == 0) {
      std::size_t featureSum = 0;
      std::size_t coarseSum = 0;
      for (const auto& pyramid : ours.templateStore().mTemplates.at("box")) {
        if (pyramid.empty()) continue;
        const OKAVision::SE3<double> pose(pyramid[0].rotation.cast<double>(),
                                          pyramid[0].translation.cast<double>());
        const okaapi_test::RayCastFrame view = okaapi_test::RayCastMesh(*mesh, pose, rc);
        cv::Mat mask(view.grey.height(), view.grey.width(), CV_8UC1, cv::Scalar(0));
        for (int y = 0; y < mask.rows; ++y) {
          for (int x = 0; x < mask.cols; ++x) {
            if (view.triangle(x, y)[0] >= 0) mask.at<uint8_t>(y, x) = 255;
          }
        }
        // Colour: OpenCV's grey path keeps too few strong gradients to make most templates.
        const cv::Mat colour(view.rgb.height(), view.rgb.width(), CV_8UC3,
                             const_cast<uint8_t*>(view.rgb.row(0)[0].v),
                             static_cast<std::size_t>(view.rgb.stride()) * 3);
        const int id = peer.detector->addTemplate({colour}, "box", mask);
        if (id < 0) continue;
        const auto& levels = peer.detector->getTemplates("box", id);
        for (const auto& level : levels) featureSum += level.features.size();
        coarseSum += levels.back().features.size();
      }
      const int made = peer.detector->numTemplates("box");
      if (made > 0) {
        peer.features = static_cast<double>(featureSum) /
                        (static_cast<double>(made) * peer.detector->pyramidLevels());
        peer.coarseFeatures = static_cast<double>(coarseSum) / made;
      }
    }
  }
  return trained.emplace(templates, peer).first->second;
}

// The peer with the benchmark's template count on one thread; null after skipping the
// benchmark when its templates cannot be had.
const PeerDetector* PeerForBenchmark(benchmark::State& state) {
  cv::setNumThreads(1);
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return nullptr;
  }
  const PeerDetector& peer = PeerWithTemplates(static_cast<int>(state.range(0)));
  if (!peer.detector || peer.detector->numTemplates("box") == 0 || SideBySideFrame().empty()) {
    state.SkipWithError("peer templates not made");
    return nullptr;
  }
  // The peer's views are those of our set.
  state.counters["template_set"] = BoxWithTemplates(static_cast<int>(state.range(0))).fingerprint;
  return &peer;
}

// The peer of BM_PrepareFrameSideBySide: OpenCV's quantised orientations, spreading, response
// maps and linear memories of both its levels (a match against no class).
void BM_PrepareFrameSideBySideOpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  const OKAVision::GrayImage& frame = SideBySideFrame();
  if (frame.empty()) {
    state.SkipWithError("no desk frame");
    return;
  }
  const cv::Ptr<cv::linemod::Detector> detector = PeerLinemod();
  const std::vector<cv::Mat> sources{AsMat(frame)};
  const std::vector<cv::String> none{"none"};
  std::vector<cv::linemod::Match> matches;
  for (auto _ : state) {
    detector->match(sources, 60.0f, matches, none);
    benchmark::DoNotOptimize(matches.data());
  }
}
BENCHMARK(BM_PrepareFrameSideBySideOpenCV)
    ->ComputeStatistics("min", FastestRun)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The peer of BM_MatchFrameSideBySide: OpenCV's whole match of its templates of the same views.
void BM_MatchFrameSideBySideOpenCV(benchmark::State& state) {
  const PeerDetector* found = PeerForBenchmark(state);
  if (!found) return;
  const PeerDetector& peer = *found;
  const OKAVision::GrayImage& frame = SideBySideFrame();
  const std::vector<cv::Mat> sources{AsMat(frame)};
  const std::vector<cv::String> box{"box"};
  std::vector<cv::linemod::Match> matches;
  for (auto _ : state) {
    peer.detector->match(sources, 60.0f, matches, box);
    benchmark::DoNotOptimize(matches.data());
  }
  state.counters["matches"] = static_cast<double>(matches.size());
  state.counters["templates"] = static_cast<double>(peer.detector->numTemplates("box"));
  state.counters["features"] = peer.features;
  state.counters["coarse_features"] = peer.coarseFeatures;
}
BENCHMARK(BM_MatchFrameSideBySideOpenCV)
    ->Arg(500)
    ->Arg(2000)
    ->ComputeStatistics("min", FastestRun)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The peer of BM_MatchingShareSideBySide: the matching share of OpenCV's whole match.
void BM_MatchingShareSideBySideOpenCV(benchmark::State& state) {
  const PeerDetector* found = PeerForBenchmark(state);
  if (!found) return;
  const PeerDetector& peer = *found;
  const OKAVision::GrayImage& frame = SideBySideFrame();
  const std::vector<cv::Mat> sources{AsMat(frame)};
  const std::vector<cv::String> none{"none"};
  const std::vector<cv::String> box{"box"};
  std::vector<cv::linemod::Match> matches;
  TimeMatchingShare(
      state, [&] { peer.detector->match(sources, 60.0f, matches, none); },
      [&] { peer.detector->match(sources, 60.0f, matches, box); });
  state.counters["templates"] = static_cast<double>(peer.detector->numTemplates("box"));
  state.counters["features"] = peer.features;
  state.counters["coarse_features"] = peer.coarseFeatures;
}
BENCHMARK(BM_MatchingShareSideBySideOpenCV)
    ->Arg(500)
    ->Arg(2000)
    ->ComputeStatistics("min", FastestRun)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
