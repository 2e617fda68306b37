// One local bundle adjustment of a ten-keyframe map with about 2,000 observations in the window:
// 200 points (40 fixed target points) seen by every keyframe with one pixel of noise, the four
// moving keyframes perturbed by about a centimetre and a degree before each run.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "RIRERI/SLAM/Mapper/MapOptimizer.h"
#include "support/SyntheticSLAMMap.h"

namespace {

using OKAVision::SE3d;
using RIRERI::SLAM::ElementID;

constexpr double kFx = 600.0;

struct Setup {
  std::shared_ptr<OKAVision::CameraD> camera;
  okaapi_test::SyntheticSLAMMap scene;
};

Setup MakeSetup() {
  Setup s;
  s.camera = std::make_shared<OKAVision::CameraD>();
  s.camera->setIntrinsics(640, 480, kFx, kFx, 320.0, 240.0);
  s.scene = okaapi_test::MakeSyntheticSLAMMap(10, 200, 40, 1.0 / kFx, 5, kFx);
  return s;
}

// Puts the true values back and perturbs the moving keyframes (7..10) and the free points.
void Reset(const Setup& s, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int k = 1; k <= 10; ++k) {
    SE3d pose = s.scene.truePoses[static_cast<std::size_t>(k - 1)];
    if (k >= 7) {
      const Eigen::Quaterniond turn(Eigen::AngleAxisd(
          0.017, Eigen::Vector3d(unit(random), unit(random), unit(random)).normalized()));
      pose = SE3d(turn * pose.mRotation,
                  pose.mTranslation + 0.01 * Eigen::Vector3d(unit(random), unit(random), unit(random)));
    }
    s.scene.map->mKeyframes.at(ElementID(k, 0)).setPose(pose);
  }
  for (auto& [id, point] : s.scene.map->mMapPoints) {
    point.mPos = s.scene.truePoints[static_cast<std::size_t>(id.mID - 1)];
    if (!point.mFixed) point.mPos += 0.005 * Eigen::Vector3d(unit(random), unit(random), unit(random));
  }
}

void BM_MapOptimizerLocalWindow(benchmark::State& state) {
  const Setup setup = MakeSetup();
  RIRERI::SLAM::GuardedMaps maps;
  RIRERI::SLAM::MapOptimizer optimizer(RIRERI::SLAM::MapOptimizer::kLocalMode, true, 3.0,
                                       setup.camera, &maps);
  std::mt19937 random(17);
  double residuals = 0.0;
  double iterations = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    Reset(setup, random);
    state.ResumeTiming();
    const RIRERI::SLAM::MapOptimizer::Report report = optimizer.optimize(*setup.scene.map);
    residuals = static_cast<double>(report.mResiduals);
    iterations += report.mIterations;
  }
  state.counters["observations"] = residuals;
  state.counters["iterations"] =
      benchmark::Counter(iterations, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MapOptimizerLocalWindow)->Unit(benchmark::kMillisecond);

}  // namespace
