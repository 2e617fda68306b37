#include "OKAVision/Geometry/PoseOptimizer.h"

#include <Eigen/LU>

#include <gtest/gtest.h>

#include "OKAVision/Common/CpuFeatures.h"

#include <cmath>
#include <random>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::PoseOptimizer;
using OKAVision::SE3d;
using Vector2 = Eigen::Vector2d;
using Vector3 = Eigen::Vector3d;
using Vector6 = Eigen::Matrix<double, 6, 1>;

Vector6 Twist(double a, double b, double c, double d, double e, double f) {
  Vector6 v;
  v << a, b, c, d, e, f;
  return v;
}

struct Scene {
  std::vector<Vector3> points;
  std::vector<Vector2> observations;
};

// Points in front of the camera under `pose`, with exact observations; every `outlierEvery`-th
// observation (0: none) is moved by 0.05 to 0.2 normalised units.
Scene MakeScene(const SE3d& pose, int count, int outlierEvery, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> lateral(-1.0, 1.0);
  std::uniform_real_distribution<double> depth(2.0, 6.0);
  std::uniform_real_distribution<double> offset(0.05, 0.2);
  const SE3d inverse = pose.inverse();
  Scene scene;
  for (int i = 0; i < count; ++i) {
    const double z = depth(rng);
    const Vector3 cameraPoint(lateral(rng) * z * 0.6, lateral(rng) * z * 0.45, z);
    scene.points.push_back(inverse.transform(cameraPoint));
    Vector2 observation(cameraPoint.x() / z, cameraPoint.y() / z);
    if (outlierEvery > 0 && i % outlierEvery == 0) {
      observation += Vector2(offset(rng), -offset(rng));
    }
    scene.observations.push_back(observation);
  }
  return scene;
}

double PoseDistance(const SE3d& a, const SE3d& b) {
  const SE3d d = a * b.inverse();
  return d.log().norm();
}

const SE3d kTruth = SE3d::exp(Twist(0.2, -0.1, 0.5, 0.1, -0.25, 0.05));

TEST(PoseOptimizerTest, ConvergesFromPerturbedPoseDespiteOutliers) {
  const Scene scene = MakeScene(kTruth, 120, 5, 1);  // 20 % outliers
  const SE3d start = SE3d::exp(Twist(0.05, -0.04, 0.1, 0.05, 0.04, -0.03)) * kTruth;
  PoseOptimizer optimizer;
  optimizer.optimize(scene.points, scene.observations, start);
  EXPECT_LT(PoseDistance(optimizer.pose(), kTruth), 1e-6);
  ASSERT_NE(optimizer.problem(), nullptr);
  const auto& problem = *optimizer.problem();
  EXPECT_GT(problem.mIteration, 1u);
  // Inliers fit, outliers keep their offsets and get small weights.
  EXPECT_LT(problem.mSquaredErrors[1], 1e-12);
  EXPECT_GT(problem.mSquaredErrors[0], 0.05 * 0.05);
  EXPECT_LT(problem.mWeights[0], 1e-3);
  EXPECT_EQ(problem.mPoints, nullptr);
}

TEST(PoseOptimizerTest, ExactStartEndsAfterFirstStep) {
  const Scene scene = MakeScene(kTruth, 10, 0, 2);
  PoseOptimizer optimizer;
  // Exact observations of the start pose: zero residuals make the scale zero.
  std::vector<Vector2> exact;
  for (const Vector3& p : scene.points) {
    const Vector3 c = kTruth.transform(p);
    exact.emplace_back(c.x() / c.z(), c.y() / c.z());
  }
  optimizer.optimize(scene.points, exact, kTruth);
  EXPECT_EQ(optimizer.pose().mRotation.coeffs(), kTruth.mRotation.coeffs());
  EXPECT_EQ(optimizer.pose().mTranslation, kTruth.mTranslation);
  EXPECT_EQ(optimizer.problem()->mIteration, 0u);
  EXPECT_EQ(optimizer.robustKernel().threshold(), static_cast<double>(1e-31f));
  for (double w : optimizer.problem()->mWeights) EXPECT_EQ(w, 1.0);
}

TEST(PoseOptimizerTest, IterationLimits) {
  const Scene scene = MakeScene(kTruth, 40, 0, 3);
  const SE3d start = SE3d::exp(Twist(0.02, 0.01, -0.03, 0.01, 0.0, 0.02)) * kTruth;
  struct Case {
    int minIterations, maxIterations;
    double rmsThreshold, stepThreshold;
    unsigned expectedSteps;
  };
  const Case cases[] = {
      {2, 20, 0.0, 0.0, 21},  // never satisfied: cap + 1 steps
      {2, 5, 0.0, 0.0, 6},
      {5, 10, 1.0, 0.0, 5},   // RMS already below the threshold: the minimum is still taken
      {0, 10, 1.0, 0.0, 0},
  };
  for (const Case& c : cases) {
    PoseOptimizer optimizer;
    optimizer.mOptions.mMinIterations = c.minIterations;
    optimizer.mOptions.mMaxIterations = c.maxIterations;
    optimizer.mOptions.mRMSThreshold = c.rmsThreshold;
    optimizer.mOptions.mStepThreshold = c.stepThreshold;
    optimizer.optimize(scene.points, scene.observations, start);
    EXPECT_EQ(optimizer.problem()->mIteration, c.expectedSteps) << c.minIterations << " " << c.maxIterations;
  }
}

TEST(PoseOptimizerTest, DegenerateInputsKeepTheStartPose) {
  const SE3d start = SE3d::exp(Twist(0.1, 0.0, 0.0, 0.0, 0.1, 0.0));
  PoseOptimizer optimizer;
  // Copies of one point: rank 2.
  const std::vector<Vector3> same(8, Vector3(0.1, 0.2, 3.0));
  const std::vector<Vector2> observations(8, Vector2(0.05, 0.1));
  optimizer.optimize(same, observations, start);
  EXPECT_EQ(optimizer.pose().mTranslation, start.mTranslation);
  // No points, and fewer observations than points.
  optimizer.optimize({}, {}, start);
  EXPECT_EQ(optimizer.pose().mTranslation, start.mTranslation);
  EXPECT_EQ(optimizer.problem()->mRMSError, std::numeric_limits<double>::max());
  optimizer.optimize(same, std::vector<Vector2>(3, Vector2::Zero()), start);
  EXPECT_EQ(optimizer.pose().mTranslation, start.mTranslation);
}

TEST(PoseOptimizerTest, PointsBehindTheCameraGetNoWeight) {
  Scene scene = MakeScene(kTruth, 60, 0, 4);
  const SE3d inverse = kTruth.inverse();
  // Two points well behind the camera, with arbitrary observations.
  for (const Vector3& c : {Vector3(0.1, 0.2, -2.0), Vector3(-0.5, 0.1, -1.0)}) {
    scene.points.push_back(inverse.transform(c));
    scene.observations.emplace_back(0.3, -0.2);
  }
  const SE3d start = SE3d::exp(Twist(0.03, -0.02, 0.05, 0.02, 0.03, -0.01)) * kTruth;
  PoseOptimizer optimizer;
  optimizer.optimize(scene.points, scene.observations, start);
  EXPECT_LT(PoseDistance(optimizer.pose(), kTruth), 1e-6);
  EXPECT_TRUE(std::isfinite(optimizer.problem()->mRMSError));
  for (std::size_t i = 60; i < 62; ++i) {
    EXPECT_EQ(optimizer.problem()->mWeights[i], 0.0);
    EXPECT_EQ(optimizer.problem()->mSquaredErrors[i], std::numeric_limits<double>::max());
  }

  // A point exactly in the camera plane: no division by its zero depth.
  Scene flat = MakeScene(SE3d(), 10, 0, 5);
  flat.points.emplace_back(0.3, 0.3, 0.0);
  flat.observations.emplace_back(0.1, 0.1);
  optimizer.optimize(flat.points, flat.observations, SE3d());
  EXPECT_EQ(optimizer.problem()->mWeights.back(), 0.0);
  EXPECT_EQ(optimizer.problem()->mProjections.back(), Vector2::Zero());
  EXPECT_TRUE(std::isfinite(optimizer.problem()->mRMSError));
  EXPECT_EQ(optimizer.pose().mTranslation, Vector3::Zero());

  // A start pose that puts every point behind the camera stays where it is.
  const SE3d flipped = SE3d(Eigen::Quaterniond(0.0, 1.0, 0.0, 0.0), Vector3(0.0, 0.0, -10.0)) * kTruth;
  optimizer.optimize(scene.points, scene.observations, flipped);
  EXPECT_EQ(optimizer.pose().mTranslation, flipped.mTranslation);
  EXPECT_EQ(optimizer.problem()->mRMSError, std::numeric_limits<double>::max());
}

TEST(PoseOptimizerTest, PlainLeastSquaresWithoutRobustKernel) {
  const Scene scene = MakeScene(kTruth, 5, 0, 6);  // also below the robust minimum of 7
  const SE3d start = SE3d::exp(Twist(0.02, 0.01, -0.03, 0.01, 0.0, 0.02)) * kTruth;
  PoseOptimizer optimizer;
  optimizer.optimize(scene.points, scene.observations, start);
  EXPECT_LT(PoseDistance(optimizer.pose(), kTruth), 1e-8);
  optimizer.mOptions.mUseRobustKernel = false;
  const Scene larger = MakeScene(kTruth, 30, 0, 7);
  optimizer.optimize(larger.points, larger.observations, start);
  EXPECT_LT(PoseDistance(optimizer.pose(), kTruth), 1e-8);
}

// The step from the normal equations, built as Eigen's `w * (J^T J)` and `w * (J^T r)` over the
// weighted points, equals the optimiser's bit for bit on both kernel paths (the AVX2 one only
// where the CPU has it), also with zero weights and exact zeros in the Jacobian.
TEST(PoseOptimizerTest, NormalEquationPathsGiveTheEigenProductStep) {
  for (const bool robust : {true, false}) {
    for (const unsigned seed : {3u, 4u, 5u}) {
      Scene scene = MakeScene(kTruth, 60, 4, seed);
      // A point on the optical axis: u = v = 0 puts exact zeros into its Jacobian rows.
      const Vector3 onAxis = kTruth.inverse().transform(Vector3(0.0, 0.0, 3.0));
      scene.points.push_back(onAxis);
      scene.observations.emplace_back(0.01, -0.02);
      PoseOptimizer optimizer;
      optimizer.mOptions.mUseRobustKernel = robust;
      optimizer.optimize(scene.points, scene.observations,
                         SE3d::exp(Twist(0.02, -0.03, 0.05, 0.01, 0.02, -0.01)) * kTruth);
      const PoseOptimizer::Problem& p = *optimizer.problem();
      Eigen::Matrix<double, 6, 6> h = Eigen::Matrix<double, 6, 6>::Zero();
      Vector6 g = Vector6::Zero();
      for (std::size_t i = 0; i < p.mNumPoints; ++i) {
        const double w = p.mWeights[i];
        if (w == 0.0) continue;
        const double u = p.mProjections[i].x(), v = p.mProjections[i].y();
        const double invZ = 1.0 / p.mTransformedPoints[i].z();
        Eigen::Matrix<double, 2, 6> j;
        j << invZ, 0.0, -u * invZ, -u * v, 1.0 + u * u, -v,
            0.0, invZ, -v * invZ, -(1.0 + v * v), u * v, u;
        h.noalias() += w * (j.transpose() * j);
        g.noalias() += w * (j.transpose() * p.mResiduals[i]);
      }
      const Eigen::FullPivLU<Eigen::Matrix<double, 6, 6>> lu(h);
      ASSERT_EQ(lu.rank(), 6);
      const Vector6 expected = -lu.solve(g);
      for (const bool simd : {false, true}) {
        if (simd && !OKAVision::CpuHasAvx2()) continue;
        OKAVision::SetSimdEnabled(simd);
        Vector6 step = Vector6::Zero();
        const bool solved = optimizer.solveNormalEquations(step);
        OKAVision::SetSimdEnabled(true);
        ASSERT_TRUE(solved);
        for (int k = 0; k < 6; ++k) {
          EXPECT_EQ(step[k], expected[k]) << "robust " << robust << " seed " << seed << " simd "
                                          << simd << " component " << k;
        }
      }
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
