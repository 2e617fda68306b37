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
#include "support/Trajectory.h"

namespace {

using OKAVision::SE3d;
using RIRERI::SLAM::ElementID;

constexpr double kFx = 600.0;

struct Setup {
  std::shared_ptr<OKAVision::CameraD> camera;
  std::shared_ptr<RIRERI::SLAM::Map> map;
  std::vector<SE3d> poses;
  std::vector<Eigen::Vector3d> points;
};

Setup MakeSetup() {
  Setup s;
  s.camera = std::make_shared<OKAVision::CameraD>();
  s.camera->setIntrinsics(640, 480, kFx, kFx, 320.0, 240.0);
  s.map = std::make_shared<RIRERI::SLAM::Map>(0, "map");
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0 / kFx);
  for (int k = 0; k < 10; ++k) {
    const double angle = -0.4 + 0.08 * k;
    s.poses.push_back(okaapi_test::LookAt(
        Eigen::Vector3d(0.5 * std::sin(angle), 0.05 * std::cos(3.0 * angle), -0.5 * std::cos(angle)),
        Eigen::Vector3d::Zero()));
    s.map->addKeyframe(s.poses.back(), nullptr);
  }
  for (int p = 0; p < 200; ++p) {
    const bool fixed = p < 40;
    const Eigen::Vector3d point(0.15 * unit(random), 0.1 * unit(random),
                                fixed ? 0.0 : -0.075 * (1.0 + unit(random)));
    s.points.push_back(point);
    const ElementID id = s.map->addMapPoint(point, fixed);
    for (int k = 0; k < 10; ++k) {
      const Eigen::Vector3d c = s.poses[static_cast<std::size_t>(k)].transform(point);
      const Eigen::Vector2d observation =
          Eigen::Vector2d(c.x() / c.z(), c.y() / c.z()) + Eigen::Vector2d(noise(random), noise(random));
      s.map->addMapPointObservation(ElementID(k + 1, 0), id, kFx * observation, observation);
    }
  }
  return s;
}

// Puts the true values back and perturbs the moving keyframes (7..10) and the free points.
void Reset(const Setup& s, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int k = 1; k <= 10; ++k) {
    SE3d pose = s.poses[static_cast<std::size_t>(k - 1)];
    if (k >= 7) {
      const Eigen::Quaterniond turn(Eigen::AngleAxisd(
          0.017, Eigen::Vector3d(unit(random), unit(random), unit(random)).normalized()));
      pose = SE3d(turn * pose.mRotation,
                  pose.mTranslation + 0.01 * Eigen::Vector3d(unit(random), unit(random), unit(random)));
    }
    s.map->mKeyframes.at(ElementID(k, 0)).setPose(pose);
  }
  for (auto& [id, point] : s.map->mMapPoints) {
    point.mPos = s.points[static_cast<std::size_t>(id.mID - 1)];
    if (!point.mFixed) point.mPos += 0.005 * Eigen::Vector3d(unit(random), unit(random), unit(random));
  }
}

void BM_MapOptimizerLocalWindow(benchmark::State& state) {
  const Setup setup = MakeSetup();
  std::mutex mutex;
  RIRERI::SLAM::MapOptimizer optimizer(RIRERI::SLAM::MapOptimizer::kLocalMode, true, 3.0,
                                       setup.camera, &mutex);
  std::mt19937 random(17);
  double residuals = 0.0;
  double iterations = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    Reset(setup, random);
    state.ResumeTiming();
    const RIRERI::SLAM::MapOptimizer::Report report = optimizer.optimize(*setup.map);
    residuals = static_cast<double>(report.mResiduals);
    iterations += report.mIterations;
  }
  state.counters["observations"] = residuals;
  state.counters["iterations"] =
      benchmark::Counter(iterations, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MapOptimizerLocalWindow)->Unit(benchmark::kMillisecond);

}  // namespace
