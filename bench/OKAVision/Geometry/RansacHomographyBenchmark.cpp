/*
 * Times a RANSAC homography fit over 500 point correspondences, once through run and once through
 * runWithSamplePools, and a single four-point homography estimate on the same points. Both
 * benchmarks build their data with MakeData, whose generator has a fixed seed, so every run sees
 * the same points.
 */
#include "OKAVision/Geometry/HomographyEstimator.h"
#include "OKAVision/Geometry/Ransac.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

using Estimator = OKAVision::HomographyEstimator<double>;

// 500 correspondences, half of them outliers.
Estimator::Data MakeData() {
  Eigen::Matrix3d h;
  // The comma initializer fills h row by row, so the last row gives a small projective term; for
  // example, the source point (0, 0) maps to (20, -10).
  h << 1.1, 0.05, 20.0, -0.03, 0.95, -10.0, 2e-4, -1e-4, 1.0;
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> coord(0.0, 640.0);
  std::normal_distribution<double> noise(0.0, 0.3);
  Estimator::Data data;
  for (int i = 0; i < 500; ++i) {
    const Eigen::Vector2d s(coord(rng), coord(rng));
    const Eigen::Vector3d p = h * Eigen::Vector3d(s.x(), s.y(), 1.0);
    data.mSourcePoints.push_back(s);
    // Even indices are projected through h, divided by z and given Gaussian noise of sigma 0.3;
    // odd indices get an unrelated random target, so exactly half are outliers.
    data.mTargetPoints.push_back(i % 2 == 0 ? Eigen::Vector2d(p.x() / p.z() + noise(rng), p.y() / p.z() + noise(rng))
                                            : Eigen::Vector2d(coord(rng), coord(rng)));
  }
  return data;
}

void BM_RansacHomography(benchmark::State& state) {
  const Estimator::Data data = MakeData();
  OKAVision::Ransac<Estimator> ransac;
  ransac.mParameters.mFixedSeed = 7u;
  ransac.mParameters.mEstimatorOptions.mThreshold = 2.0;
  // Argument 0 times run and argument 1 times runWithSamplePools.
  const bool pooled = state.range(0) != 0;
  for (auto _ : state) {
    const bool ok = pooled ? ransac.runWithSamplePools(data) : ransac.run(data);
    benchmark::DoNotOptimize(ok);
  }
  // The counters hold the values left by the last timed iteration.
  state.counters["iterations"] = static_cast<double>(ransac.mIterations);
  state.counters["inliers"] = static_cast<double>(ransac.mBestResiduals.mInliers.size());
}
BENCHMARK(BM_RansacHomography)->Arg(0)->Arg(1)->ArgName("pooled")->Unit(benchmark::kMicrosecond);

void BM_HomographyEstimate4(benchmark::State& state) {
  const Estimator::Data data = MakeData();
  Estimator estimator;
  Eigen::Matrix3d h;
  // All four indices are even, so the sample holds only noisy inliers and no random outliers.
  const std::vector<OKAVision::uint64> sample = {0, 2, 4, 6};
  for (auto _ : state) {
    benchmark::DoNotOptimize(estimator.estimate(h, data, sample));
  }
}
BENCHMARK(BM_HomographyEstimate4);

}  // namespace
