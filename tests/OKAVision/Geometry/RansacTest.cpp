/*
 * Tests a RANSAC search, in its plain run and its pooled run, over synthetic point correspondences
 * that a fixed homography maps with seeded random outliers, checking the recovered model, the
 * inlier set and the iteration and rejection counters. The helpers build data from a seed, so the
 * same seed always gives the same points, and TransferError scores a model by its worst pixel
 * displacement from the truth. A scripted estimator with preset inlier counts tests the refit
 * acceptance and pooled stopping rules apart from any geometry. Tests that pin counts set
 * mParameters.mFixedSeed before run or runWithSamplePools, then read mBestModel, mBestResiduals
 * and the counters.
 */
#include "OKAVision/Geometry/Ransac.h"

#include "OKAVision/Geometry/HomographyEstimator.h"

#include <gtest/gtest.h>

#include <random>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::uint64;
using Estimator = OKAVision::HomographyEstimator<double>;
using Data = Estimator::Data;
using Vector2 = Eigen::Vector2d;
using Matrix3 = Eigen::Matrix3d;

// The last row is not (0, 0, 1), so the map is projective rather than affine. At (640, 640) the
// denominator is 1 + 0.128 - 0.064 = 1.064.
Matrix3 GroundTruth() {
  Matrix3 h;
  h << 1.1, 0.05, 20.0, -0.03, 0.95, -10.0, 2e-4, -1e-4, 1.0;
  return h;
}

// Maps in homogeneous coordinates and divides by z. For the truth over the 640 square, z runs from
// 0.936 at (0, 640) to 1.128 at (640, 0).
Vector2 Apply(const Matrix3& h, const Vector2& p) {
  const Eigen::Vector3d q = h * Eigen::Vector3d(p.x(), p.y(), 1.0);
  return Vector2(q.x() / q.z(), q.y() / q.z());
}

// `count` correspondences; each one with probability `outlierRatio` goes to a random target.
Data MakeData(int count, double outlierRatio, unsigned seed, std::vector<bool>* isInlier = nullptr) {
  // The draw order is fixed: source x and y, the inlier coin, then either a noise pair or a random
  // target pair. Reordering the draws changes every data set and the counts that tests pin.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> coord(0.0, 640.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.1);
  Data data;
  for (int i = 0; i < count; ++i) {
    const Vector2 s(coord(rng), coord(rng));
    data.mSourcePoints.push_back(s);
    // The uniform draw lies in [0, 1), so a ratio of 0 makes every point an inlier.
    const bool inlier = unit(rng) >= outlierRatio;
    if (isInlier) isInlier->push_back(inlier);
    // Inliers get 0.1 px Gaussian noise. An outlier lands anywhere in the square and can fall near
    // the truth by chance.
    data.mTargetPoints.push_back(inlier ? Vector2(Apply(GroundTruth(), s) + Vector2(noise(rng), noise(rng)))
                                        : Vector2(coord(rng), coord(rng)));
  }
  return data;
}

// Compares at the four corners and the centre of the 640 square and keeps the largest distance, so
// one bad region is enough to fail a model.
double TransferError(const Matrix3& h) {
  double worst = 0.0;
  for (const Vector2& p : {Vector2(0, 0), Vector2(640, 0), Vector2(640, 640), Vector2(0, 640), Vector2(320, 320)}) {
    worst = std::max(worst, (Apply(h, p) - Apply(GroundTruth(), p)).norm());
  }
  return worst;
}

// 300 points, about half of them outliers, solved by both the plain and the pooled run with a 1 px
// threshold.
TEST(RansacTest, RecoversHomographyWithHalfOutliers) {
  std::vector<bool> isInlier;
  const Data data = MakeData(300, 0.5, 1, &isInlier);
  for (bool pooled : {false, true}) {
    OKAVision::Ransac<Estimator> ransac;
    ransac.mParameters.mFixedSeed = 42u;
    ransac.mParameters.mEstimatorOptions.mThreshold = 1.0;
    ASSERT_TRUE(pooled ? ransac.runWithSamplePools(data) : ransac.run(data)) << pooled;
    EXPECT_LT(TransferError(ransac.mBestModel), 0.2) << pooled;
    std::size_t trueInliers = 0;
    for (uint64 i : ransac.mBestResiduals.mInliers) trueInliers += isInlier[i] ? 1 : 0;
    const std::size_t expected = static_cast<std::size_t>(std::count(isInlier.begin(), isInlier.end(), true));
    // Integer arithmetic: for 150 true inliers, at least 142 must be found.
    EXPECT_GE(trueInliers, expected * 95 / 100) << pooled;
    // At most three accepted points may be outliers, even if they happen to lie near the truth.
    EXPECT_LE(ransac.mBestResiduals.mInliers.size() - trueInliers, 3u) << pooled;
    EXPECT_GT(ransac.mIterations, 0u);
    EXPECT_LE(ransac.mIterations, ransac.mParameters.mMaxIterations);
  }
}

TEST(RansacTest, FixedSeedIsReproducible) {
  const Data data = MakeData(200, 0.6, 2);
  OKAVision::Ransac<Estimator> a;
  OKAVision::Ransac<Estimator> b;
  a.mParameters.mFixedSeed = 9u;
  b.mParameters.mFixedSeed = 9u;
  // Identical seeds on identical data must give the same success, iteration count, model and
  // inlier indices.
  ASSERT_EQ(a.run(data), b.run(data));
  EXPECT_EQ(a.mIterations, b.mIterations);
  EXPECT_EQ(a.mBestModel, b.mBestModel);
  EXPECT_EQ(a.mBestResiduals.mInliers, b.mBestResiduals.mInliers);
}

// The targets are exact, so the model from the first valid sample explains all 40 points.
TEST(RansacTest, PerfectDataStopsAfterFirstValidSample) {
  const Data data = MakeData(40, 0.0, 3);
  Data exact = data;
  for (std::size_t i = 0; i < exact.mSourcePoints.size(); ++i) {
    exact.mTargetPoints[i] = Apply(GroundTruth(), exact.mSourcePoints[i]);
  }
  OKAVision::Ransac<Estimator> ransac;
  ransac.mParameters.mFixedSeed = 1u;
  ASSERT_TRUE(ransac.run(exact));
  // Iterations minus rejected samples minus failed estimations counts the samples that produced a
  // model; here exactly one did.
  EXPECT_EQ(ransac.mIterations - ransac.mRejectedSamples - ransac.mFailedEstimations, 1u);
  EXPECT_EQ(ransac.mBestResiduals.mInliers.size(), 40u);
}

TEST(RansacTest, AllSamplesRejectedDrawsTheInitialBound) {
  Data data;
  // Source equals target and every point lies on y = 2x, so any four points are collinear.
  for (int i = 0; i < 20; ++i) {  // every point on one line
    data.mSourcePoints.emplace_back(i, 2.0 * i);
    data.mTargetPoints.emplace_back(i, 2.0 * i);
  }
  OKAVision::Ransac<Estimator> ransac;
  ransac.mParameters.mFixedSeed = 5u;
  EXPECT_FALSE(ransac.run(data));
  // Every sample is rejected, so the run never leaves its initial bound, and every iteration
  // counts as rejected.
  EXPECT_EQ(ransac.mIterations, 71u);
  EXPECT_EQ(ransac.mRejectedSamples, 71u);
  EXPECT_FALSE(ransac.runWithSamplePools(data));
}

// Three points are fewer than the four a homography sample needs.
TEST(RansacTest, TooFewOrMismatchedCorrespondencesFail) {
  OKAVision::Ransac<Estimator> ransac;
  Data data = MakeData(3, 0.0, 4);
  EXPECT_FALSE(ransac.run(data));
  EXPECT_FALSE(ransac.runWithSamplePools(data));
  // Read after the pooled call: no sample is drawn on data too small to sample.
  EXPECT_EQ(ransac.mIterations, 0u);
  data = MakeData(10, 0.0, 4);
  data.mTargetPoints.pop_back();
  // Source and target counts differ by one.
  EXPECT_FALSE(ransac.run(data));
  EXPECT_FALSE(ransac.runWithSamplePools(Data()));
}

// A model screen: every screened-out model is skipped and counted as a rejected sample; a screen
// that only passes models near the truth keeps the run on the right model with 80 % outliers
// (both runs); one that passes nothing fails the run without a model. (Until a model passes, the
// run draws the samples its assumed outlier ratio asks for: 0.9 here.)
TEST(RansacTest, ScreenedModelsAreSkipped) {
  const Data data = MakeData(200, 0.8, 6);
  for (bool pooled : {false, true}) {
    SCOPED_TRACE(pooled ? "pooled" : "plain");
    OKAVision::Ransac<Estimator> plain;
    plain.mParameters.mFixedSeed = 3u;
    plain.mParameters.mEstimatorOptions.mThreshold = 1.0;
    // An assumed ratio of 0.9 sets how many samples are drawn before any model passes; 2000
    // iterations per pool leave room for them.
    plain.mParameters.mOutlierRatio = 0.9;
    plain.mParameters.mIterationsPerPool = 2000;
    // Copying the plain runner gives the screened run the same seed and parameters, so only the
    // screen differs.
    OKAVision::Ransac<Estimator> screened = plain;
    uint64 calls = 0;
    uint64 failed = 0;
    // The screen receives the estimated model and the sample indices. It counts every call and
    // every refusal.
    const OKAVision::Ransac<Estimator>::ModelCheck nearTruth =
        [&](const Matrix3& model, const std::vector<uint64>& sample) {
          EXPECT_EQ(sample.size(), 4u);
          ++calls;
          const bool near = TransferError(model) < 5.0;
          failed += near ? 0 : 1;
          return near;
        };
    ASSERT_TRUE(pooled ? screened.runWithSamplePools(data, nearTruth)
                       : screened.run(data, nearTruth));
    EXPECT_LT(TransferError(screened.mBestModel), 0.5);
    EXPECT_GT(failed, 0u);
    // Each iteration ends as a rejected sample, a failed estimation or a passed model. Refusals
    // count as rejected, so calls minus failed equals the passed models.
    EXPECT_EQ(screened.mRejectedSamples + screened.mFailedEstimations + (calls - failed),
              screened.mIterations);
    ASSERT_TRUE(pooled ? plain.runWithSamplePools(data) : plain.run(data));
    // The screen only adds rejections, so the unscreened run rejects fewer.
    EXPECT_LT(plain.mRejectedSamples, screened.mRejectedSamples);

    OKAVision::Ransac<Estimator> refused = plain;
    // With a screen that refuses everything, no model is kept and every iteration is rejected or
    // failed.
    const auto none = [](const Matrix3&, const std::vector<uint64>&) { return false; };
    EXPECT_FALSE(pooled ? refused.runWithSamplePools(data, none) : refused.run(data, none));
    EXPECT_TRUE(refused.mBestResiduals.mInliers.empty());
    EXPECT_EQ(refused.mRejectedSamples + refused.mFailedEstimations, refused.mIterations);
  }
}

// Estimator with scripted inlier counts, to check the acceptance rules of the refit.
struct ScriptedEstimator {
  // The inlier counts reported before and after the refit, independent of the data.
  struct Options {
    std::size_t inliersFound = 0;
    std::size_t inliersAfterRefit = 0;
  };
  using ModelType = int;
  using Data = OKAVision::CorrespondenceData<double, 2, 2>;
  using Result = OKAVision::ResidualResult<double, 2>;
  using Indices = std::vector<uint64>;
  // Matches the homography sample size of four, which bounds the acceptance cases below.
  static constexpr int kSampleSize = 4;
  static int initialModel() { return 0; }

  explicit ScriptedEstimator(const Options& options) : mOptions(options) {}
  // The estimate always yields 1 and the refit yields 2, so mBestModel shows which stage's model
  // was kept.
  bool estimate(int& model, const Data&, const Indices&) { model = 1; return true; }
  Result computeResiduals(const Data& data, int, const Indices&) const { return Make(data, mOptions.inliersFound); }
  int refineOnInliers(Result& residuals, const Data& data, int) {
    residuals = Make(data, mOptions.inliersAfterRefit);
    return 2;
  }
  bool isValidSample(const Data&, const Indices&) const { return true; }

  // Residuals are sized to the data; the inliers are just the first `inliers` indices.
  static Result Make(const Data& data, std::size_t inliers) {
    Result r;
    r.mResiduals.resize(data.size());
    for (std::size_t i = 0; i < inliers; ++i) r.mInliers.push_back(i);
    r.mScore = 0.0;
    return r;
  }
  Options mOptions;
};

TEST(RansacTest, RefitAcceptanceRule) {
  ScriptedEstimator::Data data;
  data.mSourcePoints.assign(100, Vector2::Zero());
  data.mTargetPoints.assign(100, Vector2::Zero());
  struct Case {
    std::size_t found, after;
    bool success;
    int model;
  };
  // A refit keeping 4 of 5, 4 of 9 or 10 of 20 succeeds; 3 of 5 and 9 of 20 fail. With only four
  // found, the model stays 1.
  const Case cases[] = {{4, 4, false, 1}, {5, 4, true, 2}, {5, 3, false, 2},
                        {20, 9, false, 2}, {20, 10, true, 2}, {9, 4, true, 2}};
  for (const Case& c : cases) {
    OKAVision::Ransac<ScriptedEstimator> ransac;
    ransac.mParameters.mEstimatorOptions = {c.found, c.after};
    ransac.mParameters.mFixedSeed = 1u;
    EXPECT_EQ(ransac.run(data), c.success) << c.found << " " << c.after;
    EXPECT_EQ(ransac.mBestModel, c.model) << c.found << " " << c.after;
  }
  OKAVision::Ransac<ScriptedEstimator> noRefit;
  noRefit.mParameters.mEstimatorOptions = {20, 0};
  // Without a refit, the estimate's model 1 is kept.
  noRefit.mParameters.mRefineOnInliers = false;
  EXPECT_TRUE(noRefit.run(data));
  EXPECT_EQ(noRefit.mBestModel, 1);
}

// A model fitted to a small cluster of right matches misses the right matches far from it by a
// few thresholds; extra refits draw it towards them round by round, a single refit does not.
TEST(RansacTest, ExtraRefitsReachRightMatchesBeyondTheFittedCluster) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> cluster(270.0, 380.0);
  std::uniform_real_distribution<double> coord(0.0, 640.0);
  std::normal_distribution<double> noise(0.0, 0.3);
  Data data;
  std::vector<uint64> clusterIndices;
  for (int i = 0; i < 100; ++i) {
    // The first 12 matches sit in a 110 px central square, 12 to 49 are right matches spread over
    // the image, and 50 onwards are outliers.
    const bool inCluster = i < 12;
    const bool outlier = i >= 50;
    const Vector2 s = inCluster ? Vector2(cluster(rng), cluster(rng)) : Vector2(coord(rng), coord(rng));
    if (inCluster) clusterIndices.push_back(static_cast<uint64>(i));
    data.mSourcePoints.push_back(s);
    data.mTargetPoints.push_back(outlier ? Vector2(coord(rng), coord(rng))
                                         : Vector2(Apply(GroundTruth(), s) +
                                                   Vector2(noise(rng), noise(rng))));
  }
  Estimator::Options options;
  options.mThreshold = 1.5;
  Estimator estimator(options);
  Matrix3 clusterModel;
  // Fitted to the cluster alone, the model extrapolates badly to right matches far from it.
  ASSERT_TRUE(estimator.estimate(clusterModel, data, clusterIndices));
  std::size_t inliers[2] = {0, 0};
  double errors[2] = {0.0, 0.0};
  for (const OKAVision::uint32 extra : {0u, 10u}) {
    OKAVision::Ransac<Estimator> ransac;
    ransac.mParameters.mEstimatorOptions = options;
    ransac.mParameters.mMaxExtraRefits = extra;
    // Seeds the best model and residuals directly and calls refine alone, without any sampling.
    ransac.mBestModel = clusterModel;
    ransac.mBestResiduals = estimator.computeResiduals(data, clusterModel, {});
    ASSERT_TRUE(ransac.refine(estimator, data));
    const std::size_t k = extra == 0 ? 0 : 1;
    inliers[k] = ransac.mBestResiduals.mInliers.size();
    errors[k] = TransferError(ransac.mBestModel);
    // No refit may take in an index from the outlier half.
    for (uint64 i : ransac.mBestResiduals.mInliers) EXPECT_LT(i, 50u) << "an outlier taken in";
  }
  // A single refit keeps fewer than 45 of the 50 right matches; ten extra refits reach all 50 and
  // cut the error by more than a factor of three.
  EXPECT_LT(inliers[0], 45u);
  EXPECT_EQ(inliers[1], 50u);
  EXPECT_LT(errors[1], 1.0);
  EXPECT_GT(errors[0], 3.0 * errors[1]);
}

TEST(RansacTest, PooledRunStopsAfterPoolsWithoutUpdate) {
  ScriptedEstimator::Data data;
  data.mSourcePoints.assign(400, Vector2::Zero());
  data.mTargetPoints.assign(400, Vector2::Zero());
  OKAVision::Ransac<ScriptedEstimator> ransac;
  // Every model reports 30 inliers, so no later model beats the first.
  ransac.mParameters.mEstimatorOptions = {30, 30};  // every model alike: only the first improves
  ransac.mParameters.mNumSamplePools = 10;
  ransac.mParameters.mMinIterationsPerPool = 5;
  ransac.mParameters.mIterationsPerPool = 5;
  // The confidence is so high that the probability bound cannot end the run before the pools
  // without update do.
  ransac.mParameters.mConfidence = 0.999999999;
  ransac.mParameters.mFixedSeed = 1u;
  EXPECT_TRUE(ransac.runWithSamplePools(data));
  // One improving pool, then four without update: 5 pools of 5 samples.
  EXPECT_EQ(ransac.mIterations, 25u);
}

// Pools over an order whose head is right and whose tail is mostly wrong: bounded by the best
// model's share of the pool, the run stops at its minimum; bounded by its share of the whole
// set it samples to the cap. Where right matches are as rare at the head as anywhere, both
// sample to the cap. Either way they keep the same inliers.
TEST(RansacTest, PoolRatioBoundStopsOnceTheHeadPoolsAreExplained) {
  // The first 60 matches are all right; the 540 after them are about 90 % outliers. Pools follow
  // this order.
  Data head = MakeData(60, 0.0, 7);
  const Data tail = MakeData(540, 0.9, 8);
  head.mSourcePoints.insert(head.mSourcePoints.end(), tail.mSourcePoints.begin(),
                            tail.mSourcePoints.end());
  head.mTargetPoints.insert(head.mTargetPoints.end(), tail.mTargetPoints.begin(),
                            tail.mTargetPoints.end());
  const Data mixed = MakeData(600, 0.7, 9);
  struct Case {
    const Data* data;
    bool poolRatio;
    uint64 least, most;  // samples drawn
  };
  // The pool-ratio bound on the head data may stop between 100 and 150 samples; every other case
  // runs to the 300 cap.
  const Case cases[] = {{&head, false, 300, 300}, {&head, true, 100, 150},
                        {&mixed, false, 300, 300}, {&mixed, true, 300, 300}};
  std::vector<uint64> headInliers[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data == &head ? "head" : "mixed") +
                 (c.poolRatio ? " pool ratio" : " whole set"));
    OKAVision::Ransac<Estimator> ransac;
    ransac.mParameters.mEstimatorOptions.mThreshold = 2.0;
    ransac.mParameters.mFixedSeed = 3u;
    ransac.mParameters.mMinIterations = 100;
    ransac.mParameters.mMaxIterations = 300;
    ransac.mParameters.mMinIterationsPerPool = 50;
    ransac.mParameters.mIterationsPerPool = 200;
    // Roughly 30 points per pool: 600 / 30 + 1 = 21 pools.
    ransac.mParameters.mNumSamplePools = c.data->mSourcePoints.size() / 30 + 1;
    ransac.mParameters.mBoundByPoolRatio = c.poolRatio;
    ASSERT_TRUE(ransac.runWithSamplePools(*c.data));
    EXPECT_GE(ransac.mIterations, c.least);
    EXPECT_LE(ransac.mIterations, c.most);
    EXPECT_LT(TransferError(ransac.mBestModel), 1.0);
    if (c.data == &head) headInliers[c.poolRatio ? 1 : 0] = ransac.mBestResiduals.mInliers;
  }
  // Both bounds on the head data must end with the same inlier indices.
  EXPECT_EQ(headInliers[0], headInliers[1]);
  // At least as many inliers as the 60 clean head matches.
  EXPECT_GE(headInliers[1].size(), 60u);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
