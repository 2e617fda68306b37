// Per-frame cost of the edge tracker at 640 x 480 (16 particles, 2 iterations: two occlusion
// passes on the shared context per frame) following the test box along a smooth path, on one
// and on four refinement threads. Needs an X display for Mesa's software renderer (run under
// `xvfb-run -a`).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "OKAVision/Tracking/EdgeTracker.h"
#include "support/CADTrackingScene.h"
#include "support/GLTestContext.h"

namespace {

using Tracker = OKAVision::EdgeTracker<float>;

// The box along 24 frames of its path, then back: a continuous loop of 46 frames.
struct LoopScene {
  okaapi_test::CADTrackingScene mScene = okaapi_test::MakeCADTrackingScene(okaapi_test::MakeBoxSolid(), 24);
  std::vector<std::shared_ptr<const OKAVision::GrayImage>> mFrames;
  std::vector<std::size_t> mOrder;

  LoopScene() {
    for (std::size_t f = 0; f < mScene.mPoses.size(); ++f) {
      mFrames.push_back(std::make_shared<const OKAVision::GrayImage>(mScene.render(f, {4.0, 0.0, 0, false})));
    }
    for (std::size_t f = 0; f < mFrames.size(); ++f) mOrder.push_back(f);
    for (std::size_t f = mFrames.size() - 2; f > 0; --f) mOrder.push_back(f);
  }
};

void BM_EdgeTrackerFrame640x480(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  static const LoopScene loop;
  Tracker::Options options;
  options.mNumThreads = static_cast<int>(state.range(0));
  options.mNoiseSeed = 3;
  options.mResampleSeed = 4;
  Tracker tracker(loop.mScene.trackerCamera(), *loop.mScene.mMesh, loop.mScene.mEdgeModel, options);
  tracker.setInitialStates({loop.mScene.mPoses[0].cast<float>()}, {1.0f});
  std::size_t step = 0;
  int64_t tracked = 0;
  for (auto _ : state) {
    const std::size_t frame = loop.mOrder[step++ % loop.mOrder.size()];
    tracker.setImage(loop.mFrames[frame], 3, 1.0);
    tracked += tracker.refinePose() ? 1 : 0;
  }
  state.counters["tracked"] = benchmark::Counter(static_cast<double>(tracked) /
                                                 static_cast<double>(state.iterations()));
}
BENCHMARK(BM_EdgeTrackerFrame640x480)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The detection verifier's work per frame and target: 80 starts (16 hypotheses at 5 depths,
// turned 2 .. 17 degrees off and moved up to 25 % in depth) at 640 x 480 on one and on four
// threads (first argument). Second argument 0: all starts refined with 6 iterations and
// measured; 1: as the verifier does by default, one iteration for all 80, five more for 16 of
// them, and those 16 starts measured unrefined, with occlusion passes at half resolution and
// without the edge-by-edge support. Each iteration sets the frame again (as the verifier does),
// which drops the visible points kept from the last.
void BM_EdgeTrackerHypothesisFits640x480(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  static const LoopScene loop;
  Tracker::Options options;
  options.mNumThreads = static_cast<int>(state.range(0));
  const bool staged = state.range(1) != 0;
  if (staged) options.mOcclusionScale = 0.5f;
  Tracker tracker(loop.mScene.trackerCamera(), *loop.mScene.mMesh, loop.mScene.mEdgeModel, options);
  std::vector<Tracker::Pose> starts;
  for (int h = 0; h < 16; ++h) {
    const OKAVision::SE3<double> pose =
        okaapi_test::PerturbedPose(loop.mScene.mPoses[0], 2.0 + h, 0.001 * h);
    for (const double depth : {0.8, 0.9, 1.0, 1.12, 1.25}) {
      starts.emplace_back(pose.mRotation.cast<float>(), (depth * pose.mTranslation).cast<float>());
    }
  }
  Tracker::FitMeasures measures;
  measures.mAlongEdges = false;
  for (auto _ : state) {
    tracker.setImage(loop.mFrames[0], 3, 1.0);
    if (!staged) {
      benchmark::DoNotOptimize(tracker.fitHypotheses(starts, 6));
      continue;
    }
    const auto first = tracker.fitHypotheses(starts, 1, 0, measures);
    std::vector<Tracker::Pose> carried, carriedStarts;
    for (std::size_t k = 0; k < first.size() && carried.size() < 16; k += 5) {
      carried.push_back(first[k].mPose);
      carriedStarts.push_back(starts[k]);
    }
    benchmark::DoNotOptimize(tracker.fitHypotheses(carried, 5, 1, measures));
    benchmark::DoNotOptimize(tracker.fitHypotheses(carriedStarts, 0, 0, measures));
  }
}
BENCHMARK(BM_EdgeTrackerHypothesisFits640x480)
    ->Args({1, 0})->Args({4, 0})->Args({1, 1})->Args({4, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
