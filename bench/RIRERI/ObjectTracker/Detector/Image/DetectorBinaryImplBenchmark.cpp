/*
 * Times the image-target detector on synthetic 640 x 480 frames. Both registered benchmarks share
 * DetectImageTargets and differ only in the picture maker. It builds `count` targets from
 * generated pictures, registers them all, trains the tree once, renders one frame showing target 0
 * and builds its pyramid. Only the detect calls on that fixed pyramid are timed, and the counters
 * read the last call's results and statistics.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"
#include "support/PhotoLikePicture.h"
#include "support/PlanarScene.h"
#include "support/ImageDetectorSetup.h"

namespace {

constexpr double kWidth = 0.2;

using PictureMaker = OKAVision::GrayImage (*)(int, int, std::uint32_t);

// Detection time per 640 x 480 frame that shows the first registered target, with `count`
// targets registered (all looked for), on `threads` threads; pictures and background from
// `makePicture`.
void DetectImageTargets(benchmark::State& state, PictureMaker makePicture) {
  const std::size_t count = static_cast<std::size_t>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const double none[5] = {0, 0, 0, 0, 0};
  // No lens distortion, with the principal point at the pixel-index centre of 640 x 480.
  auto camera = std::make_shared<OKAVision::CameraD>(640, 480, 600.0, 600.0, 319.5, 239.5, none);
  std::vector<OKAVision::GrayImage> pictures;
  std::vector<std::unique_ptr<RIRERI::ImageTargetDetectableData>> targets;
  for (std::size_t i = 0; i < count; ++i) {
    // Seeds 100 + i give each target its own picture (100 to 104 for five targets), while the
    // background uses seed 7.
    pictures.push_back(makePicture(480, 360, static_cast<std::uint32_t>(100 + i)));
    targets.push_back(
        okaapi_test::BuildImageTarget("target" + std::to_string(i), pictures.back(), kWidth));
  }
  RIRERI::DetectorImpl detector;
  okaapi_test::ImageDetectorSetup setup;
  setup.threads = threads;
  okaapi_test::SetUpImageDetector(detector, camera, setup);
  std::unordered_set<std::string> names;
  for (const auto& target : targets) {
    detector.addTarget(target.get(), false);
    names.insert(target->mName);
  }
  // The tree is trained once, after every target has been added.
  detector.trainTree();

  okaapi_test::PlanarSceneRenderer renderer(*camera);
  const OKAVision::GrayImage frame = renderer.render(
      makePicture(640, 480, 7),
      {{&pictures[0], kWidth, okaapi_test::ViewPose(kWidth, 600.0, 300.0, 25.0, 40.0, 30.0)}});
  OKAVision::GrayImagePyramid pyramid(4, 0.5);
  pyramid.build(frame, false, 5, 1.0, true);
  const RIRERI::TrackerNodeData noTracking;
  // The pyramid is built before the loop, so each timed iteration measures detection alone.
  for (auto _ : state) {
    benchmark::DoNotOptimize(detector.detect(pyramid, names, noTracking));
  }
  // The frame counts as found when the last detection of target0 has more than 15 inliers.
  state.counters["found"] =
      detector.results().count("target0") != 0 && detector.results().at("target0").mNumInliers > 15
          ? 1.0
          : 0.0;
  // These counters come only from the final iteration's detect call.
  state.counters["corners"] = static_cast<double>(detector.statistics().mCorners);
  state.counters["matches"] = static_cast<double>(detector.statistics().mMatches);
  state.counters["ransacRuns"] = static_cast<double>(detector.statistics().mRansacRuns);
}

// Block pictures: many strong corners. Compare 2 threads under `taskset -c 0,1` with 1 thread
// for a two-core machine.
void BM_DetectImageTargets(benchmark::State& state) {
  DetectImageTargets(state, &okaapi_test::MakeBlockPicture);
}
BENCHMARK(BM_DetectImageTargets)
    ->ArgNames({"targets", "threads"})
    ->Args({1, 1})->Args({5, 1})->Args({20, 1})->Args({1, 2})->Args({5, 2})
    ->Unit(benchmark::kMillisecond);

// Photo-like pictures: smooth areas and unevenly spread corners, so that corner cells retry at
// lower thresholds as with photographs.
void BM_DetectImageTargetsPhotoLike(benchmark::State& state) {
  DetectImageTargets(state, &okaapi_test::MakePhotoLikePicture);
}
BENCHMARK(BM_DetectImageTargetsPhotoLike)
    ->ArgNames({"targets", "threads"})
    ->Args({1, 1})->Args({5, 1})->Args({1, 2})->Args({5, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace
