#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <random>
#include <vector>

#include "OKAVision/Geometry/PoseOptimizer.h"
#include "RIRERI/ObjectTracker/Detector/Image/PlanePoseFit.h"

namespace {

constexpr double kFocal = 600.0;

struct Matches {
  std::vector<Eigen::Vector3d> points;
  std::vector<Eigen::Vector2d> observations;
  OKAVision::SE3d start;
};

// `count` inliers of a detection: a target tilted 30 degrees 0.4 m away, matches with 1 pixel
// of noise, every tenth a stray 6 pixels off; the start pose a little off.
Matches MakeMatches(int count) {
  const OKAVision::SE3d truth(
      Eigen::Quaterniond(Eigen::AngleAxisd(0.52, Eigen::Vector3d(0.8, 0.6, 0.0))),
      Eigen::Vector3d(0.01, -0.01, 0.4));
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> coordinate(-0.1, 0.1);
  std::normal_distribution<double> noise(0.0, 1.0 / kFocal);
  Matches m;
  for (int i = 0; i < count; ++i) {
    const Eigen::Vector3d p(coordinate(rng), coordinate(rng), 0.0);
    const Eigen::Vector3d q = truth.transform(p);
    Eigen::Vector2d observation(q.x() / q.z() + noise(rng), q.y() / q.z() + noise(rng));
    if (i % 10 == 0) observation.x() += 6.0 / kFocal;
    m.points.push_back(p);
    m.observations.push_back(observation);
  }
  m.start = OKAVision::SE3d(Eigen::Quaterniond(Eigen::AngleAxisd(0.02, Eigen::Vector3d::UnitX())),
                            Eigen::Vector3d(0.002, 0.0, 0.005)) *
            truth;
  return m;
}

// The detector's pose fit of one detection, beside the single refinement it replaced.
void BM_FitPlanePose(benchmark::State& state) {
  const Matches m = MakeMatches(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(RIRERI::FitPlanePose(m.points, m.observations, m.start, 4.0 / kFocal));
  }
}
BENCHMARK(BM_FitPlanePose)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

void BM_SingleRefinement(benchmark::State& state) {
  const Matches m = MakeMatches(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    OKAVision::PoseOptimizer optimizer;
    optimizer.optimize(m.points, m.observations, m.start);
    benchmark::DoNotOptimize(optimizer.pose());
  }
}
BENCHMARK(BM_SingleRefinement)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
