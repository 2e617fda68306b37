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

}  // namespace
