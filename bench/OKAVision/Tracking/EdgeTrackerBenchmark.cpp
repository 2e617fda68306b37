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

// The detection verifier's work per frame and target at its default settings: 80 starts (16
// hypotheses at 5 depths, turned 2 .. 17 degrees off and moved up to 25 % in depth) refined with
// 6 iterations and measured, at 640 x 480 on one and on four threads.
void BM_EdgeTrackerHypothesisFits640x480(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  static const LoopScene loop;
  Tracker::Options options;
  options.mNumThreads = static_cast<int>(state.range(0));
  Tracker tracker(loop.mScene.trackerCamera(), *loop.mScene.mMesh, loop.mScene.mEdgeModel, options);
  tracker.setImage(loop.mFrames[0], 3, 1.0);
  std::vector<Tracker::Pose> starts;
  for (int h = 0; h < 16; ++h) {
    const OKAVision::SE3<double> pose =
        okaapi_test::PerturbedPose(loop.mScene.mPoses[0], 2.0 + h, 0.001 * h);
    for (const double depth : {0.8, 0.9, 1.0, 1.12, 1.25}) {
      starts.emplace_back(pose.mRotation.cast<float>(), (depth * pose.mTranslation).cast<float>());
    }
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(tracker.fitHypotheses(starts, 6));
  }
}
BENCHMARK(BM_EdgeTrackerHypothesisFits640x480)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
