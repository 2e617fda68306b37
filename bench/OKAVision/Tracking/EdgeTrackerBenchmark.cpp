// Per-frame cost of the edge tracker at 640 x 480 (16 particles, 2 iterations: two occlusion
// passes on the shared context per frame) following the test box along a smooth path, on one
// and on four refinement threads, and printed objects as the CAD tracker follows them (print
// check, and on the can the print-driven pose search). Needs an X display for Mesa's software
// renderer (run under `xvfb-run -a`).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "OKAVision/Tracking/EdgeTracker.h"
#include "support/CADMeshLoading.h"
#include "support/CADSceneFrame.h"
#include "support/CADSolids.h"
#include "support/CADTrackingScene.h"
#include "support/CameraEffects.h"
#include "support/GLTestContext.h"
#include "support/PhotoLikePicture.h"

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

// Per-frame cost of following printed objects as the CAD tracker does (occlusion passes at half
// resolution, the track held to the pose it reported, the print checked, and on the can, which
// has no sharp edge, the passing poses moved to where the print agrees best, from the held
// distance as well where the edges moved them along the line of sight; second arg 1, or 0 for
// the search from the edges' poses alone): the box printed
// with a photograph (arg 0), the printed 60 mm cube (1) and the printed can (2) on a cluttered
// desk through a lens with barrel distortion and a webcam's blur, noise and JPEG, along 24
// frames of a smooth path and back, on one refinement thread. Counter tracked: share of frames
// with a passing particle; the CPU column is the whole process's (run with LP_NUM_THREADS=0 for
// the one-core cost).
struct PrintedLoop {
  std::shared_ptr<OKAVision::MeshModel> mMesh;
  std::shared_ptr<OKAVision::EdgeModel> mEdgeModel;
  OKAVision::CameraD mLens;
  std::vector<OKAVision::SE3<double>> mPoses;
  std::vector<std::shared_ptr<const OKAVision::GrayImage>> mFrames;
  std::vector<std::size_t> mOrder;

  explicit PrintedLoop(int kind) {
    const okaapi_test::CADSolid solid = kind == 0   ? okaapi_test::MakeBoxSolid()
                                        : kind == 1 ? okaapi_test::MakeBoxSolid(60.0f, 60.0f, 60.0f)
                                                    : okaapi_test::MakeCanSolid();
    const okaapi_test::CADTrackingScene path = okaapi_test::MakeCADTrackingScene(solid, 24);
    mMesh = okaapi_test::LoadCADSolidMesh(solid, okaapi_test::MakePhotoLikeTexture(256, 4));
    mEdgeModel = path.mEdgeModel;
    mPoses = path.mPoses;
    mLens.setIntrinsics(640, 480, 600.0, 600.0, 320.0, 240.0);
    mLens.setDistortion(-0.08, 0.02, 0.0, 0.0, 0.0);
    okaapi_test::RayCastCamera camera;
    camera.width = 640, camera.height = 480, camera.fx = camera.fy = 600, camera.cx = 320,
    camera.cy = 240;
    for (std::size_t f = 0; f < mPoses.size(); ++f) {
      okaapi_test::CADSceneOptions scene;
      scene.seed = 21;
      scene.coasters = 2;
      scene.lens = mLens;
      scene.effects = okaapi_test::TypicalCameraEffects(static_cast<std::uint32_t>(f + 1));
      okaapi_test::SceneObject object{mMesh.get(), mPoses[f]};
      object.textured = true;
      const auto index = static_cast<std::uint32_t>(f);
      mFrames.push_back(std::make_shared<const OKAVision::GrayImage>(
          okaapi_test::RenderCADSceneFrame({object}, camera, scene, index)));
    }
    for (std::size_t f = 0; f < mFrames.size(); ++f) mOrder.push_back(f);
    for (std::size_t f = mFrames.size() - 2; f > 0; --f) mOrder.push_back(f);
  }
};

void BM_PrintedObjectTrackerFrame640x480(benchmark::State& state) {
  if (!okaapi_test::SharedGLContextAvailable()) {
    state.SkipWithError("no OpenGL context (run under xvfb-run)");
    return;
  }
  static const PrintedLoop loops[] = {PrintedLoop(0), PrintedLoop(1), PrintedLoop(2)};
  const PrintedLoop& loop = loops[state.range(0)];
  Tracker::Options options;
  options.mNumThreads = 1;
  options.mNoiseSeed = 3;
  options.mResampleSeed = 4;
  options.mOcclusionScale = 0.5f;
  options.mHoldShareOfDistance = loop.mEdgeModel->sharpEdgeCount() > 0 ? 0.05f : 0.1f;
  options.mPrintSearchAnchorShare = state.range(1) != 0 ? 0.01f : 0.0f;
  Tracker tracker(OKAVision::SinglePrecisionCamera(loop.mLens), *loop.mMesh, loop.mEdgeModel,
                  options);
  std::size_t step = 0;
  int64_t tracked = 0;
  bool tracking = false;
  for (auto _ : state) {
    const std::size_t frame = loop.mOrder[step++ % loop.mOrder.size()];
    // A lost track restarts from the frame's true pose.
    if (!tracking) tracker.setInitialStates({loop.mPoses[frame].cast<float>()}, {1.0f});
    tracker.setImage(loop.mFrames[frame], 3, 1.0);
    tracking = tracker.refinePose();
    tracked += tracking ? 1 : 0;
  }
  state.counters["tracked"] = benchmark::Counter(static_cast<double>(tracked) /
                                                 static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PrintedObjectTrackerFrame640x480)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
