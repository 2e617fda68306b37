/*
 * Builds count synthetic world points with their normalized-image observations under a fixed true
 * pose, pushes every tenth observation 0.1 off, then times the optimizer from a slightly perturbed
 * start and reports the step count of the last run.
 */
#include "OKAVision/Geometry/PoseOptimizer.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using OKAVision::SE3d;

void BM_PoseOptimizer(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Eigen::Matrix<double, 6, 1> twist;
  twist << 0.2, -0.1, 0.5, 0.1, -0.25, 0.05;
  const SE3d truth = SE3d::exp(twist);
  const SE3d inverse = truth.inverse();
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_real_distribution<double> depth(2.0, 6.0);
  std::normal_distribution<double> noise(0.0, 1e-3);
  std::vector<Eigen::Vector3d> points;
  std::vector<Eigen::Vector2d> observations;
  for (int i = 0; i < count; ++i) {
    const double z = depth(rng);
    const Eigen::Vector3d c(u(rng) * z * 0.6, u(rng) * z * 0.45, z);
    // The camera-frame point c is mapped through the inverse pose, so applying truth to the stored
    // point gives c back.
    points.push_back(inverse.transform(c));
    // The observation is c projected by dividing by depth, plus 1e-3 Gaussian noise per
    // coordinate.
    Eigen::Vector2d o(c.x() / z + noise(rng), c.y() / z + noise(rng));
    if (i % 10 == 0) o += Eigen::Vector2d(0.1, -0.1);  // 10 % outliers
    observations.push_back(o);
  }
  twist << 0.03, -0.02, 0.05, 0.02, 0.03, -0.01;
  // The start is truth premultiplied by a small twist.
  const SE3d start = SE3d::exp(twist) * truth;
  OKAVision::PoseOptimizer optimizer;
  for (auto _ : state) {
    optimizer.optimize(points, observations, start);
    benchmark::DoNotOptimize(optimizer.mPose);
  }
  state.counters["steps"] = optimizer.problem()->mIteration;
}
BENCHMARK(BM_PoseOptimizer)->Arg(50)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
