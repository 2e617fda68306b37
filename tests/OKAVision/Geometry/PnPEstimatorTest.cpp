/*
 * Tests the PnP estimator alone and inside RANSAC on points seen under a fixed pose, with a chosen
 * share of random outlier observations and Gaussian noise. It covers pose recovery with half
 * outliers and exact four-point estimates. It also checks rejection of short, out-of-range and
 * coincident input, residual scoring with points behind or at the camera, and refinement that runs
 * a fixed number of reweighted steps.
 */
#include "OKAVision/Geometry/PnPEstimator.h"

#include "OKAVision/Geometry/Ransac.h"

#include <gtest/gtest.h>

#include <random>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3d;
using OKAVision::uint64;
using Estimator = OKAVision::PnPEstimator<double>;
using Data = Estimator::Data;
using Vector2 = Eigen::Vector2d;
using Vector3 = Eigen::Vector3d;

SE3d Truth() {
  Eigen::Matrix<double, 6, 1> twist;
  twist << 0.3, -0.2, 1.0, 0.2, -0.4, 0.1;
  return SE3d::exp(twist);
}

// Points seen by the camera under Truth(); outliers get random observations.
Data MakeData(int count, double outlierRatio, double noise, unsigned seed,
              std::vector<bool>* isInlier = nullptr) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_real_distribution<double> depth(2.0, 8.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, noise);
  const SE3d inverse = Truth().inverse();
  Data data;
  for (int i = 0; i < count; ++i) {
    const double z = depth(rng);
    const Vector3 c(u(rng) * z * 0.6, u(rng) * z * 0.45, z);
    data.mSourcePoints.push_back(inverse.transform(c));
    // Each point is an outlier with probability outlierRatio; outliers get a uniform random
    // observation within the same ±0.6 by ±0.45 range as true projections, so position alone does
    // not separate them.
    const bool inlier = unit(rng) >= outlierRatio;
    if (isInlier) isInlier->push_back(inlier);
    data.mTargetPoints.push_back(inlier ? Vector2(c.x() / z + gauss(rng), c.y() / z + gauss(rng))
                                        : Vector2(0.6 * u(rng), 0.45 * u(rng)));
  }
  return data;
}

// Length of the log of the relative pose: 0 for equal poses.
double PoseDistance(const SE3d& a, const SE3d& b) { return (a * b.inverse()).log().norm(); }

TEST(PnPEstimatorTest, RansacRecoversPoseWithHalfOutliers) {
  std::vector<bool> isInlier;
  const Data data = MakeData(200, 0.5, 5e-4, 1, &isInlier);
  OKAVision::Ransac<Estimator> ransac;
  // The threshold is eight times the observation noise of 5e-4.
  ransac.mParameters.mEstimatorOptions.mThreshold = 4e-3;
  ransac.mParameters.mFixedSeed = 17u;
  ASSERT_TRUE(ransac.run(data));
  EXPECT_LT(PoseDistance(ransac.mBestModel, Truth()), 5e-3);
  std::size_t trueInliers = 0;
  for (uint64 i : ransac.mBestResiduals.mInliers) trueInliers += isInlier[i] ? 1 : 0;
  const auto expected = static_cast<std::size_t>(std::count(isInlier.begin(), isInlier.end(), true));
  // At least 95 per cent of the true inliers must be found, and at most three outliers may be
  // taken as inliers.
  EXPECT_GE(trueInliers, expected * 95 / 100);
  EXPECT_LE(ransac.mBestResiduals.mInliers.size() - trueInliers, 3u);
}

TEST(PnPEstimatorTest, EstimateFromFourExactCorrespondences) {
  const Data data = MakeData(4, 0.0, 0.0, 2);
  Estimator estimator;
  SE3d pose;
  ASSERT_TRUE(estimator.estimate(pose, data, {}));
  EXPECT_LT(PoseDistance(pose, Truth()), 1e-6);
  // The index order does not change the estimate.
  ASSERT_TRUE(estimator.estimate(pose, data, {3, 1, 0, 2}));
  EXPECT_LT(PoseDistance(pose, Truth()), 1e-6);
}

TEST(PnPEstimatorTest, DegenerateInputFails) {
  Estimator estimator;
  SE3d pose;
  const Data small = MakeData(3, 0.0, 0.0, 3);
  EXPECT_FALSE(estimator.estimate(pose, small, {}));
  const Data data = MakeData(10, 0.0, 0.0, 3);
  EXPECT_FALSE(estimator.estimate(pose, data, {0, 1, 2}));
  // Index 10 is past the ten points.
  EXPECT_FALSE(estimator.estimate(pose, data, {0, 1, 2, 10}));
  EXPECT_FALSE(estimator.isValidSample(data, {0, 1, 2, 10}));
  Data same;
  same.mSourcePoints.assign(6, Vector3(0.5, 0.5, 4.0));
  same.mTargetPoints.assign(6, Vector2(0.1, 0.1));
  EXPECT_FALSE(estimator.estimate(pose, same, {0, 1, 2, 3}));
  OKAVision::Ransac<Estimator> ransac;
  ransac.mParameters.mFixedSeed = 1u;
  EXPECT_FALSE(ransac.run(same));
  // Even when RANSAC fails, the best model it keeps is finite.
  EXPECT_TRUE(ransac.mBestModel.mTranslation.allFinite());
}

TEST(PnPEstimatorTest, ResidualsThresholdAndDepth) {
  Data data;
  // Under the identity pose, point 0 projects to (0, 0), squared error 0.0625 against (0.25, 0).
  // Point 1 projects to (0.5, 0), squared error 0.25, equal to the squared threshold. Point 2 lies
  // behind the camera and point 3 at zero depth.
  data.mSourcePoints = {Vector3(0, 0, 1), Vector3(0.5, 0, 1), Vector3(0, 0, -1), Vector3(0, 0, 0)};
  data.mTargetPoints = {Vector2(0.25, 0), Vector2(0, 0), Vector2(0, 0), Vector2(0, 0)};
  Estimator::Options options;
  options.mThreshold = 0.5;
  const Estimator estimator(options);
  const auto result = estimator.computeResiduals(data, SE3d(), {});
  EXPECT_EQ(result.mInliers, (std::vector<uint64>{0}));
  EXPECT_EQ(result.mResiduals[1].mSquaredError, 0.25);  // exactly at the threshold: outlier
  EXPECT_FALSE(result.mResiduals[2].mIsInlier);         // behind the camera
  EXPECT_EQ(result.mResiduals[2].mSquaredError, std::numeric_limits<double>::max());
  EXPECT_FALSE(result.mResiduals[3].mIsInlier);
  // The score 0.25 is the root of 0.0625 from point 0, the only inlier.
  EXPECT_DOUBLE_EQ(result.mScore, 0.25);
}

TEST(PnPEstimatorTest, RefineUsesTheRefineIterationLimits) {
  const Data data = MakeData(60, 0.0, 1e-3, 4);
  Estimator estimator;
  estimator.mOptimizer.mOptions.mStepThreshold = 0.0;  // keep stepping until the cap
  estimator.mOptimizer.mOptions.mRMSThreshold = 0.0;
  auto residuals = estimator.computeResiduals(data, Truth(), {});
  ASSERT_EQ(residuals.mInliers.size(), 60u);
  Eigen::Matrix<double, 6, 1> twist;
  twist << 0.01, 0.01, -0.02, 0.01, 0.0, 0.01;
  const SE3d start = SE3d::exp(twist) * Truth();
  const SE3d refined = estimator.refineOnInliers(residuals, data, start);
  // With both thresholds zero, refinement stops at its iteration cap, which here gives six steps.
  EXPECT_EQ(estimator.mOptimizer.problem()->mIteration, 6u);
  // Six reweighted Gauss-Newton steps come close to the converged robust optimum.
  OKAVision::PoseOptimizer reference;
  reference.optimize(data.mSourcePoints, data.mTargetPoints, start);
  // The refined pose matches a fully run optimiser from the same start to within 1e-6.
  EXPECT_LT(PoseDistance(refined, reference.pose()), 1e-6);
  // It also cuts the distance to the truth at least fivefold.
  EXPECT_LT(PoseDistance(refined, Truth()), PoseDistance(start, Truth()) / 5.0);
  // Refinement leaves the inlier list as it was.
  EXPECT_EQ(residuals.mInliers.size(), 60u);
  // No inliers: the start pose comes back unchanged.
  Estimator::Result empty;
  EXPECT_EQ(estimator.refineOnInliers(empty, data, start).mTranslation, start.mTranslation);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
