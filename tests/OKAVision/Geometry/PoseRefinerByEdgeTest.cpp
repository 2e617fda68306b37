#include "OKAVision/Geometry/PoseRefinerByEdge.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cmath>
#include <limits>
#include <vector>

#include "support/BoxEdgeSamples.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::EdgeCandidate;
using OKAVision::EdgeCorrespondence;
using OKAVision::EdgeResidual;
using OKAVision::Huber;
using OKAVision::PoseRefinerByEdge;
using OKAVision::SE3;
using Refiner = PoseRefinerByEdge<float>;

constexpr float kFocal = 500.0f;  // pixels, for converting thresholds

SE3<float> TruePose() {
  return SE3<float>(Eigen::Quaternionf(Eigen::AngleAxisf(0.4f, Eigen::Vector3f(0.3f, 1.0f, 0.2f).normalized())),
                    Eigen::Vector3f(0.01f, -0.02f, 0.3f));
}

SE3<float> Offset(const SE3<float>& pose, float degrees, const Eigen::Vector3f& shift) {
  const SE3<float> offset(
      Eigen::Quaternionf(Eigen::AngleAxisf(degrees * 3.14159265f / 180.0f, Eigen::Vector3f(1, -0.5f, 0.7f).normalized())),
      shift);
  return offset * pose;
}

double AngleDegrees(const SE3<float>& a, const SE3<float>& b) {
  return a.mRotation.angularDistance(b.mRotation) * 180.0 / 3.14159265358979;
}

// Sample points on the twelve edges of a 80 x 50 x 30 mm box, each with the image normal of its
// edge at `pose` and one candidate where the point projects at `pose` (plus `offsetPx` pixels
// along the normal for every `outlierEvery`-th point, when given).
std::vector<EdgeCorrespondence> BoxCorrespondences(const SE3<float>& pose, float offsetPx = 0.0f,
                                                   int outlierEvery = 0) {
  std::vector<EdgeCorrespondence> result;
  int index = 0;
  for (const okaapi_test::BoxEdgeSample& sample : okaapi_test::BoxEdgeSamples(
           pose, Eigen::Vector3f(0.04f, 0.025f, 0.015f), Eigen::Vector3i(8, 8, 8))) {
    EdgeCorrespondence c;
    c.mModelPoint = sample.modelPoint;
    c.mNormal = sample.normal;
    EdgeCandidate candidate;
    candidate.mNormalized = sample.normalized;
    if (outlierEvery > 0 && index % outlierEvery == 0) {
      candidate.mNormalized += sample.normal * (offsetPx / kFocal);
    }
    candidate.mPixel = candidate.mNormalized * kFocal;
    c.mCandidates.push_back(candidate);
    result.push_back(c);
    ++index;
  }
  return result;
}

Refiner TrackerRefiner() {
  Refiner refiner;
  refiner.mMinIterations = 2;
  refiner.mMaxIterations = 10;
  refiner.mCostThreshold = 0.02f / kFocal;
  refiner.mStepThreshold = 1e-9f;
  return refiner;
}

struct RecoveryCase {
  const char* name;
  float degrees;
  Eigen::Vector3f shift;
  int outlierEvery;
};

// From a start turned and moved away from the truth, the refiner lands on the pose the
// candidates were made from, also when every fifth candidate lies 8 pixels off (Huber weights).
TEST(PoseRefinerByEdge, RecoversThePoseFromPerturbedStarts) {
  const RecoveryCase cases[] = {
      {"small", 1.0f, {0.002f, 0.0f, -0.003f}, 0},
      {"larger", 3.0f, {-0.005f, 0.004f, 0.008f}, 0},
      {"outliers", 2.0f, {0.003f, -0.002f, 0.005f}, 5},
  };
  for (const RecoveryCase& c : cases) {
    const SE3<float> truth = TruePose();
    const auto correspondences = BoxCorrespondences(truth, 8.0f, c.outlierEvery);
    Refiner refiner = TrackerRefiner();
    Huber<float> huber(Refiner::kSmallestHuberThreshold);
    const SE3<float> start = Offset(truth, c.degrees, c.shift);
    const SE3<float> refined = refiner.refine(correspondences, start, &huber);
    EXPECT_LT(AngleDegrees(refined, truth), c.outlierEvery ? 0.05 : 0.01) << c.name;
    EXPECT_LT((refined.mTranslation - truth.mTranslation).norm(), c.outlierEvery ? 2e-4f : 5e-5f)
        << c.name;
    EXPECT_GE(refiner.mIterations, 2) << c.name;
    EXPECT_LE(refiner.mIterations, 11) << c.name;
    EXPECT_NEAR(refined.mRotation.norm(), 1.0f, 1e-5f) << c.name;
  }
}

// Started exactly at the optimum, the first step is below the threshold: one evaluation, the pose
// unchanged, every residual 0 and so a robust scale of 0, replaced by the smallest threshold.
TEST(PoseRefinerByEdge, StartAtTheOptimumEndsAfterOneEvaluation) {
  const SE3<float> truth = TruePose();
  const auto correspondences = BoxCorrespondences(truth);
  Refiner refiner = TrackerRefiner();
  refiner.mStepThreshold = 1e-6f;
  Huber<float> huber(1.0f);
  const SE3<float> refined = refiner.refine(correspondences, truth, &huber);
  EXPECT_EQ(refiner.mIterations, 1);
  EXPECT_EQ(refined.mRotation.coeffs(), truth.mRotation.coeffs());
  EXPECT_EQ(refined.mTranslation, truth.mTranslation);
  EXPECT_LT(refiner.mCost, 1e-6f);
  refiner.evaluate(correspondences, truth, &huber);
  for (const auto& residual : refiner.mResiduals) ASSERT_LT(std::abs(residual.mDistance), 1e-6f);
  // Residuals of rounding size only: a scale of at most a few 1e-7, or exactly 1e-31 when zero.
  EXPECT_LT(huber.threshold(), 1e-6f);
  EXPECT_GT(huber.threshold(), 0.0f);
}

TEST(PoseRefinerByEdge, ZeroResidualsGiveTheSmallestHuberThreshold) {
  EdgeCorrespondence c;
  c.mModelPoint = Eigen::Vector3f(0.0f, 0.0f, 0.0f);
  c.mCandidates.push_back(EdgeCandidate{Eigen::Vector2f::Zero(), Eigen::Vector2f::Zero(), 1.0f});
  const std::vector<EdgeCorrespondence> correspondences(8, c);
  Refiner refiner;
  Huber<float> huber(1.0f);
  refiner.evaluate(correspondences, SE3<float>(Eigen::Quaternionf::Identity(), {0, 0, 1}), &huber);
  EXPECT_EQ(huber.threshold(), 1e-31f);
  EXPECT_EQ(refiner.mCost, 0.0f);
  for (const auto& residual : refiner.mResiduals) EXPECT_EQ(residual.mWeight, 1.0f);
}

// With a cost threshold above the first cost the loop still runs mMinIterations passes.
TEST(PoseRefinerByEdge, RunsAtLeastTheMinimumIterations) {
  const SE3<float> truth = TruePose();
  const auto correspondences = BoxCorrespondences(truth);
  for (const int minimum : {1, 2, 4}) {
    Refiner refiner = TrackerRefiner();
    refiner.mMinIterations = minimum;
    refiner.mCostThreshold = 1.0f;
    Huber<float> huber(1.0f);
    refiner.refine(correspondences, Offset(truth, 2.0f, {0.003f, 0, 0}), &huber);
    EXPECT_EQ(refiner.mIterations, minimum);
  }
  // Without convergence by cost, the limit test is "greater than": max + 1 passes at most.
  Refiner refiner = TrackerRefiner();
  refiner.mCostThreshold = 0.0f;
  refiner.mStepThreshold = 0.0f;
  refiner.mMaxIterations = 3;
  refiner.refine(correspondences, Offset(truth, 2.0f, {0.003f, 0, 0}), nullptr);
  EXPECT_EQ(refiner.mIterations, 4);
}

// Of two candidates at the same distance along the normal, the earlier is chosen.
TEST(PoseRefinerByEdge, EqualDistanceCandidatesChooseTheEarlier) {
  EdgeCorrespondence c;
  c.mModelPoint = Eigen::Vector3f(0.0f, 0.0f, 0.0f);
  c.mNormal = Eigen::Vector2f(1.0f, 0.0f);
  c.mCandidates.push_back(
      EdgeCandidate{Eigen::Vector2f(0.01f, 0.0f), Eigen::Vector2f::Zero(), 1.0f});
  c.mCandidates.push_back(
      EdgeCandidate{Eigen::Vector2f(-0.01f, 0.0f), Eigen::Vector2f::Zero(), 1.0f});
  c.mCandidates.push_back(
      EdgeCandidate{Eigen::Vector2f(0.01f, 0.5f), Eigen::Vector2f::Zero(), 1.0f});
  Refiner refiner;
  refiner.evaluate({c}, SE3<float>(Eigen::Quaternionf::Identity(), {0, 0, 1}), nullptr);
  ASSERT_EQ(refiner.mResiduals.size(), 1u);
  EXPECT_EQ(refiner.mResiduals[0].mCandidate, 0);
  EXPECT_FLOAT_EQ(refiner.mResiduals[0].mDistance, 0.01f);
  EXPECT_FLOAT_EQ(refiner.mCost, 0.01f);
}

// A record of weight 0 adds nothing to the normal equations.
TEST(PoseRefinerByEdge, ZeroWeightRecordsAddNothing) {
  const SE3<float> truth = TruePose();
  auto correspondences = BoxCorrespondences(truth, 5.0f, 3);
  Refiner refiner;
  const SE3<float> start = Offset(truth, 1.0f, {0.001f, 0, 0});
  refiner.evaluate(correspondences, start, nullptr);
  Refiner::Vector6 withAll;
  ASSERT_TRUE(refiner.solveUpdate(correspondences, withAll));
  refiner.mResiduals[4].mWeight = 0.0f;
  Refiner::Vector6 withoutOne;
  ASSERT_TRUE(refiner.solveUpdate(correspondences, withoutOne));
  auto reduced = correspondences;
  reduced.erase(reduced.begin() + 4);
  Refiner other;
  other.evaluate(reduced, start, nullptr);
  Refiner::Vector6 expected;
  ASSERT_TRUE(other.solveUpdate(reduced, expected));
  EXPECT_TRUE(withoutOne.isApprox(expected, 1e-4f));
  EXPECT_FALSE(withAll.isApprox(expected, 1e-4f));
}

// The step solves the weighted normal equations sum w J J^T step = -sum w d J bit for bit as
// the plain outer-product sums do (J the point-to-line Jacobian in normalised coordinates),
// with Huber weights below 1 on the points more than a pixel off.
TEST(PoseRefinerByEdge, StepSolvesThePlainNormalEquationsExactly) {
  const SE3<float> truth = TruePose();
  const auto correspondences = BoxCorrespondences(truth, 6.0f, 4);
  Refiner refiner;
  refiner.mUseFixedHuberThreshold = true;
  refiner.mFixedHuberThreshold = 1.0f / kFocal;  // points more than a pixel off weigh less
  Huber<float> huber(Refiner::kSmallestHuberThreshold);
  refiner.evaluate(correspondences, Offset(truth, 2.0f, {0.002f, -0.001f, 0.004f}), &huber);
  Refiner::Vector6 step;
  ASSERT_TRUE(refiner.solveUpdate(correspondences, step));
  Eigen::Matrix<float, 6, 6> H = Eigen::Matrix<float, 6, 6>::Zero();
  Refiner::Vector6 g = Refiner::Vector6::Zero();
  int weighed = 0;
  for (std::size_t c = 0; c < correspondences.size(); ++c) {
    const EdgeResidual& r = refiner.mResiduals[c];
    if (!r.mUsable || r.mWeight == 0.0f) continue;
    weighed += r.mWeight < 1.0f ? 1 : 0;
    const float x = r.mProjection.x(), y = r.mProjection.y(), z = r.mCameraPoint.z();
    const float nx = correspondences[c].mNormal.x(), ny = correspondences[c].mNormal.y();
    Refiner::Vector6 J;
    J << nx / z, ny / z, -(x * nx + y * ny) / z, -x * y * nx - (1.0f + y * y) * ny,
        (1.0f + x * x) * nx + x * y * ny, -y * nx + x * ny;
    H.noalias() += r.mWeight * J * J.transpose();
    g.noalias() += r.mWeight * r.mDistance * J;
  }
  EXPECT_GT(weighed, 0);
  const Refiner::Vector6 expected = -Eigen::FullPivLU<Eigen::Matrix<float, 6, 6>>(H).solve(g);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(step[k], expected[k]) << k;
}

// Points at or behind the camera take no part; with fewer than six usable correspondences the
// pose cannot be determined and the start comes back unchanged.
TEST(PoseRefinerByEdge, UnusablePointsAndTooFewCorrespondences) {
  const SE3<float> truth = TruePose();
  auto correspondences = BoxCorrespondences(truth);
  const SE3<float> start = Offset(truth, 1.0f, {0.001f, 0, 0});

  std::vector<EdgeCorrespondence> few(correspondences.begin(), correspondences.begin() + 5);
  Refiner refiner;
  Huber<float> huber(1.0f);
  const SE3<float> result = refiner.refine(few, start, &huber);
  EXPECT_EQ(result.mTranslation, start.mTranslation);
  EXPECT_EQ(refiner.mIterations, 1);

  const std::vector<EdgeCorrespondence> none;
  const SE3<float> same = refiner.refine(none, start, &huber);
  EXPECT_EQ(same.mTranslation, start.mTranslation);
  EXPECT_EQ(refiner.mCost, std::numeric_limits<float>::max());

  // A point 2 m behind the camera among good ones: unusable, infinite distance, weight 0.
  correspondences[3].mModelPoint = start.inverse().transform(Eigen::Vector3f(0.0f, 0.0f, -2.0f));
  refiner.evaluate(correspondences, start, &huber);
  EXPECT_FALSE(refiner.mResiduals[3].mUsable);
  EXPECT_EQ(refiner.mResiduals[3].mWeight, 0.0f);
  EXPECT_TRUE(std::isinf(refiner.mResiduals[3].mSquaredDistance));
  EXPECT_TRUE(std::isfinite(refiner.mCost));
  Refiner tracker = TrackerRefiner();
  const SE3<float> refined = tracker.refine(correspondences, start, &huber);
  EXPECT_LT(AngleDegrees(refined, truth), 0.05);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
