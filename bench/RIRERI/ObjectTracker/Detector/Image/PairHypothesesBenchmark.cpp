#include <benchmark/benchmark.h>

#include "RIRERI/ObjectTracker/Detector/Image/PairHypotheses.h"
#include "support/PairMatchScene.h"

namespace {

// The pair search on a steep close-up's ranked matches: `right` right ones among `wrong` (a
// frame without the target has none right, as in the detector's coarse rounds on such frames).
void BM_GrowPairHypotheses(benchmark::State& state) {
  const int right = static_cast<int>(state.range(0));
  const int wrong = static_cast<int>(state.range(1));
  const okaapi_test::PairMatchScene scene = okaapi_test::MakePairMatchScene(right, wrong, 3);
  RIRERI::PairSearchOptions options;
  options.mFocalLength = okaapi_test::kPairSceneFocal;
  options.mThreshold = 4.0 / okaapi_test::kPairSceneFocal;
  std::size_t inliers = 0;
  for (auto _ : state) {
    const auto model = RIRERI::GrowPairHypotheses(scene.mMatches, options);
    inliers = model ? model->mResiduals.mInliers.size() : 0;
    benchmark::DoNotOptimize(inliers);
  }
  state.counters["inliers"] = static_cast<double>(inliers);
}
BENCHMARK(BM_GrowPairHypotheses)
    ->ArgNames({"right", "wrong"})
    ->Args({0, 900})
    ->Args({30, 500})
    ->Args({60, 900})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
