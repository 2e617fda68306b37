/*
 * Checks the pose smoothing code in three layers: the rotation-vector and mean-pose helpers, each
 * smoothing method (MA, EMA, AEMA) fed pose by pose through `smooth` with its inner state read
 * back, and the factory that builds a method from its exact name. Each method keeps its history
 * between calls until `reset` clears it, so cases that need a clean start build a new object. The
 * last suite feeds every method the same seeded noisy stream and then a step, and asks for less
 * jitter and no overshoot.
 */
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "RIRERI/ObjectTracker/PoseSmoother/PoseAveraging.h"
#include "RIRERI/ObjectTracker/PoseSmoother/PoseSmootherFactory.h"
#include "RIRERI/ObjectTracker/PoseSmoother/SmoothingMethodAEMA.h"
#include "RIRERI/ObjectTracker/PoseSmoother/SmoothingMethodEMA.h"
#include "RIRERI/ObjectTracker/PoseSmoother/SmoothingMethodMA.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Angles are in radians throughout; the degree criteria at the end are converted with kPi / 180.
constexpr double kPi = 3.14159265358979323846;

// The axis is normalized here, so callers may pass axes such as {1, 2, 3}.
SE3d PoseAbout(const Eigen::Vector3d& axis, double angle, const Eigen::Vector3d& t) {
  return SE3d(Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis.normalized())), t);
}

// Both quaternions are normalized first, so averaged rotations that drift from unit length still
// compare by angle in radians.
double RotationDistance(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  return a.normalized().angularDistance(b.normalized());
}

// One tolerance bounds both the translation distance in metres and the rotation angle in radians.
void ExpectPoseNear(const SE3d& expected, const SE3d& actual, double tolerance) {
  EXPECT_LE((expected.mTranslation - actual.mTranslation).norm(), tolerance);
  EXPECT_LE(RotationDistance(expected.mRotation, actual.mRotation), tolerance);
}

TEST(PoseAveragingTest, RotationVectorRoundTripsAndKnownAngles) {
  // Zero and 1e-20 reach the near-zero path of the log; every vector has a norm below pi (the
  // largest is sqrt(7.5), about 2.74), so exp followed by log must give the same vector back.
  const std::vector<Eigen::Vector3d> vectors = {
      {0, 0, 0}, {1e-20, 0, 0}, {0.3, -0.2, 0.1}, {0, kPi / 2, 0}, {-2.5, 0.5, 1.0}};
  for (const Eigen::Vector3d& r : vectors) {
    const Eigen::Vector3d back = logSO3(expSO3<double>(r));
    EXPECT_LT((back - r).norm(), 1e-12) << r.transpose();
  }
  // A quarter turn about Z must give the rotation vector (0, 0, pi/2).
  const Eigen::Vector3d quarter = logSO3(Eigen::Quaterniond(Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ())));
  EXPECT_NEAR(quarter.z(), kPi / 2, 1e-14);
}

TEST(PoseAveragingTest, MeanOfZeroAndQuarterTurnIsEighthTurn) {
  const std::vector<SE3d> poses = {PoseAbout(Eigen::Vector3d::UnitX(), 0.0, {0, 0, 1}),
                                   PoseAbout(Eigen::Vector3d::UnitX(), kPi / 2, {2, 4, 3})};
  const SE3d mean = computeMeanPose(poses.begin(), poses.end());
  // Translations (0,0,1) and (2,4,3) average to (1,2,2), and turns of 0 and pi/2 about X average
  // to pi/4.
  ExpectPoseNear(PoseAbout(Eigen::Vector3d::UnitX(), kPi / 4, {1, 2, 2}), mean, 1e-12);
  const std::vector<SE3d> none;
  // An empty range must give the default pose.
  ExpectPoseNear(SE3d(), computeMeanPose(none.begin(), none.end()), 1e-15);
}

TEST(SmoothingMethodMATest, FillsWindowThenAveragesSlidingWindow) {
  SmoothingMethodMA<double> ma;
  std::vector<SE3d> inputs;
  for (int i = 0; i < 7; ++i) inputs.push_back(SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(i, 0, 0)));
  // With default parameters the first four calls return their inputs unchanged.
  for (int i = 0; i < 4; ++i) ExpectPoseNear(inputs[i], ma.smooth(inputs[i]), 1e-15);
  // From the fifth call the output is the mean of the last five inputs: 0..4 gives 2, then 1..5
  // gives 3, while mWindow holds four poses.
  EXPECT_NEAR(ma.smooth(inputs[4]).mTranslation.x(), 2.0, 1e-15);  // mean of 0..4
  EXPECT_NEAR(ma.smooth(inputs[5]).mTranslation.x(), 3.0, 1e-15);  // mean of 1..5
  EXPECT_EQ(ma.mWindow.size(), 4u);
  ma.reset();
  EXPECT_FALSE(ma.isInitialized());
  EXPECT_TRUE(ma.mWindow.empty());
}

TEST(SmoothingMethodMATest, WindowOfOneOrLessPassesPosesAndStaysBounded) {
  // Window sizes of 1, 0 and a negative value all pass each pose through, and the window never
  // grows past one entry.
  for (int window : {1, 0, -3}) {
    SmoothingMethodMA<double> ma;
    ma.mParameters.mWindowSizeMA = window;
    for (int i = 0; i < 20; ++i) {
      const SE3d pose = PoseAbout(Eigen::Vector3d::UnitY(), 0.01 * i, {0.1 * i, 0, 1});
      ExpectPoseNear(pose, ma.smooth(pose), 1e-12);
    }
    EXPECT_LE(ma.mWindow.size(), 1u) << window;
  }
}

TEST(SmoothingMethodEMATest, FirstOutputEqualsInputAndConstantInputIsFixedPoint) {
  SmoothingMethodEMA<double> ema;
  const SE3d pose = PoseAbout({1, 2, 3}, 0.4, {0.1, -0.2, 0.5});
  // A constant input is a fixed point of the average for all 150 calls.
  for (int i = 0; i < 150; ++i) ExpectPoseNear(pose, ema.smooth(pose), 1e-12);
  // After reset the next output equals its input again, with no memory of the earlier pose.
  ema.reset();
  const SE3d other = PoseAbout({0, 1, 0}, -0.2, {1, 1, 1});
  ExpectPoseNear(other, ema.smooth(other), 1e-12);
}

TEST(SmoothingMethodEMATest, AfterBiasStepsOutputIsRunningAverage) {
  SmoothingMethodEMA<double> ema;
  ema.mParameters.mBiasCorrectionSteps = 3;
  for (int i = 0; i < 3; ++i) ema.smooth(SE3d(Eigen::Quaterniond::Identity(), {1, 0, 0}));
  const double weight = ema.mWeight;
  // After three bias steps the weight is 1 - 0.4^3 = 0.936; the 0.4 is taken as 0.4f widened to
  // double so the match holds to 1e-15.
  EXPECT_NEAR(weight, 1.0 - std::pow(static_cast<double>(0.4f), 3), 1e-15);
  const SE3d out = ema.smooth(SE3d(Eigen::Quaterniond::Identity(), {1, 0, 0}));
  // Once the bias steps are used up the weight is frozen, and the output is the running average
  // itself.
  EXPECT_EQ(ema.mWeight, weight);  // no longer updated
  EXPECT_DOUBLE_EQ(out.mTranslation.x(), ema.mAverage[0]);
}

TEST(SmoothingMethodEMATest, CoefficientsThatWouldDivideByZeroPassMeasurements) {
  // Each of these coefficients, NaN included, must give finite outputs equal to the measurements
  // on every call.
  for (double coefficient : {1.0, 1.5, -0.2, std::nan("")}) {
    SmoothingMethodEMA<double> ema;
    ema.mParameters.mCoeffEMA = coefficient;
    for (int i = 0; i < 120; ++i) {
      const SE3d pose = PoseAbout({0, 0, 1}, 0.01 * i, {0.01 * i, 0.5, 1});
      const SE3d out = ema.smooth(pose);
      ASSERT_TRUE(out.mTranslation.allFinite() && out.mRotation.coeffs().allFinite()) << coefficient;
      ExpectPoseNear(pose, out, 1e-12);
    }
  }
}

TEST(SmoothingMethodAEMATest, CriterionEqualToMotionSelectsNextPair) {
  SmoothingMethodAEMA<double> aema;
  // Each pair is (criterion, coefficient), ordered by criterion.
  aema.mParameters.mTranslationTable = {{0.5, 0.9}, {1.0, 0.2}};
  aema.smooth(SE3d(Eigen::Quaterniond::Identity(), {0.5, 0, 0}));  // diff from zero twist: 0.5
  // A motion of 0.5 equals the first criterion, so the second pair's 0.2 is chosen: the motion
  // must be strictly below a criterion to select it.
  EXPECT_DOUBLE_EQ(aema.mCoefficients[0], 0.2);
  EXPECT_DOUBLE_EQ(aema.mCoefficients[1], 0.9);  // no motion: first pair
}

TEST(SmoothingMethodAEMATest, MotionBeyondEveryCriterionPassesMeasurement) {
  SmoothingMethodAEMA<double> aema;
  // Alternating signs and a growing translation make each step's motion exceed every default
  // criterion, so all coefficients are zero and each pose passes through.
  for (int i = 0; i < 30; ++i) {
    const double sign = i % 2 ? 1.0 : -1.0;
    const SE3d pose = PoseAbout({1, 1, 1}, 0.5 * sign, {sign, 2.0 * i + 1.0, -1.0 * i - 1.0});
    ExpectPoseNear(pose, aema.smooth(pose), 1e-12);
    EXPECT_TRUE(aema.mCoefficients.isZero());
  }
}

TEST(SmoothingMethodAEMATest, DepthFollowsInputForFirstWindowThenSmooths) {
  SmoothingMethodAEMA<double> aema;
  aema.mParameters.mTranslationTable = {{0.0005, 0.9}, {0.001, 0.6}, {0.01, 0.1}};
  std::mt19937 random(7);
  // The jitter of at most 0.1 mm stays below the smallest criterion of 0.5 mm.
  std::uniform_real_distribution<double> jitter(-0.0001, 0.0001);
  for (int i = 0; i < 12; ++i) {
    const SE3d pose(Eigen::Quaterniond::Identity(), {0, 0, 0.5 + jitter(random)});
    const SE3d out = aema.smooth(pose);
    // For the first five calls the depth is passed through exactly; afterwards the depth
    // coefficient (index 2) is positive, so the depth is smoothed.
    if (i < 5) {
      EXPECT_DOUBLE_EQ(out.mTranslation.z(), pose.mTranslation.z()) << i;
    } else {
      EXPECT_GT(aema.mCoefficients[2], 0.0) << i;
    }
  }
}

TEST(SmoothingMethodAEMATest, ZeroOrNegativeDiffWindowStaysBounded) {
  SmoothingMethodAEMA<double> aema;
  // Even a negative difference window keeps exactly one entry.
  aema.mParameters.mDiffWindowSizeAEMA = -1;
  for (int i = 0; i < 50; ++i) aema.smooth(SE3d(Eigen::Quaterniond::Identity(), {0, 0, 0.5}));
  EXPECT_EQ(aema.mDiffWindow.size(), 1u);
}

TEST(SmoothingParametersTest, MismatchedCriteriaKeepFreshTable) {
  SmoothingParameters parameters;
  // Three criteria with two coefficients leave the table as it was: three entries whose default
  // coefficients are 0.92f, 0.6f and 0.4f.
  setCriteria({0.1, 0.2, 0.3}, {0.5, 0.6}, parameters.mRotationTable);
  ASSERT_EQ(parameters.mRotationTable.size(), 3u);
  EXPECT_EQ(parameters.mRotationTable[0].second, static_cast<double>(0.92f));
  EXPECT_EQ(parameters.mRotationTable[1].second, static_cast<double>(0.6f));
  EXPECT_EQ(parameters.mRotationTable[2].second, static_cast<double>(0.4f));
  // Lists of equal length replace the whole table.
  setCriteria({0.1}, {0.5}, parameters.mRotationTable);
  EXPECT_EQ(parameters.mRotationTable, (SmoothingTable{{0.1, 0.5}}));
}

TEST(PoseSmootherFactoryTest, MethodNamesAreExactAndUnknownCreatesNone) {
  SmoothingParameters parameters;
  parameters.mWindowSizeMA = 9;
  EXPECT_NE(dynamic_cast<SmoothingMethodAEMA<double>*>(MakeSmoothingMethod("AEMA", parameters).get()), nullptr);
  EXPECT_NE(dynamic_cast<SmoothingMethodMA<double>*>(MakeSmoothingMethod("MA", parameters).get()), nullptr);
  // The parameters passed to the factory reach the created method.
  EXPECT_EQ(MakeSmoothingMethod("MA", parameters)->mParameters.mWindowSizeMA, 9);
  const auto ema = MakeSmoothingMethod("EMA", parameters);
  EXPECT_NE(dynamic_cast<SmoothingMethodEMA<double>*>(ema.get()), nullptr);
  EXPECT_EQ(dynamic_cast<SmoothingMethodAEMA<double>*>(ema.get()), nullptr);
  // Names are matched exactly, so "ema" and the empty name create nothing.
  EXPECT_EQ(MakeSmoothingMethod("ema", parameters), nullptr);
  EXPECT_EQ(MakeSmoothingMethod("", parameters), nullptr);

  const std::unordered_map<std::string, int> targets{{"a", 1}, {"b", 2}};
  PoseSmootherMap smoothers;
  // An unknown method adds no smoother; a known one adds one per target key.
  makePoseSmoother(targets, "Kalman", parameters, smoothers);
  EXPECT_TRUE(smoothers.empty());
  makePoseSmoother(targets, "EMA", parameters, smoothers);
  EXPECT_EQ(smoothers.size(), 2u);
}

// A noisy stream around a fixed pose, then a step to another pose: every method reduces the
// jitter and follows the step without overshooting it.
class NoisyStreamTest : public testing::TestWithParam<std::string> {};

TEST_P(NoisyStreamTest, ReducesJitterAndFollowsStep) {
  SmoothingParameters parameters;  // configured defaults of the framework
  // Rotation criteria are 0.5, 1 and 5 degrees in radians; the translation criteria below are in
  // metres.
  setCriteria({0.5 * kPi / 180, 1.0 * kPi / 180, 5.0 * kPi / 180}, {0.95, 0.55, 0.4},
              parameters.mRotationTable);
  setCriteria({0.0005, 0.001, 0.01}, {0.9, 0.6, 0.1}, parameters.mTranslationTable);
  const auto smoother = MakeSmoothingMethod(GetParam(), parameters);
  ASSERT_NE(smoother, nullptr);
  std::mt19937 random(11);
  // Translation noise has a sigma of 0.2 mm and rotation noise a sigma of 0.001 rad, both seeded
  // so every run sees the same stream.
  std::normal_distribution<double> noiseT(0.0, 0.0002);
  std::normal_distribution<double> noiseR(0.0, 0.001);
  const SE3d truth = PoseAbout({0.2, 1, 0.1}, 0.3, {0.05, -0.02, 0.5});
  double inputError = 0.0, outputError = 0.0;
  const int frames = 200;
  for (int i = 0; i < frames; ++i) {
    const Eigen::Vector3d dr(noiseR(random), noiseR(random), noiseR(random));
    const SE3d noisy(expSO3<double>(dr) * truth.mRotation,
                     truth.mTranslation + Eigen::Vector3d(noiseT(random), noiseT(random), noiseT(random)));
    const SE3d out = smoother->smooth(noisy);
    // The first 20 frames are skipped so the MA window filling and the EMA bias steps are not
    // counted.
    if (i >= 20) {
      inputError += (noisy.mTranslation - truth.mTranslation).squaredNorm();
      outputError += (out.mTranslation - truth.mTranslation).squaredNorm();
    }
  }
  // The summed squared translation error must at least halve.
  EXPECT_LT(outputError, 0.5 * inputError) << GetParam();

  // Step of 5 cm in x: the output stays between the old and new value and settles.
  const SE3d moved(truth.mRotation, truth.mTranslation + Eigen::Vector3d(0.05, 0, 0));
  SE3d out;
  // Over 30 frames the output must stay between the old and the new x, within 1 mm, and end within
  // 1 mm of the new x.
  for (int i = 0; i < 30; ++i) {
    out = smoother->smooth(moved);
    EXPECT_GE(out.mTranslation.x(), truth.mTranslation.x() - 1e-3);
    EXPECT_LE(out.mTranslation.x(), moved.mTranslation.x() + 1e-3);
  }
  EXPECT_NEAR(out.mTranslation.x(), moved.mTranslation.x(), 1e-3) << GetParam();
}

// The same stream is run once for each method name.
INSTANTIATE_TEST_SUITE_P(Methods, NoisyStreamTest, testing::Values("MA", "EMA", "AEMA"));

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
