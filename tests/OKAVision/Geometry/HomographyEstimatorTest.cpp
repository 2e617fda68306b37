/*
 * Tests the homography estimator under both normalisation settings and both methods, 0 and 1. It
 * checks exact recovery of a fixed projective map from four and thirty synthetic correspondences,
 * and rejection of too few, mismatched, coincident, collinear or out-of-range inputs. It also
 * covers screening of four-point samples, residuals and scores against the inlier threshold,
 * agreement of countInliers with computeResiduals, and the plane pose taken from a homography.
 * Matrices are compared after dividing by their bottom-right entry, because a homography holds
 * only up to scale.
 */
#include "OKAVision/Geometry/HomographyEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {
namespace OKAAPI_TEST_UNIT {

using Estimator = OKAVision::HomographyEstimator<double>;
using Data = Estimator::Data;
using Vector2 = Eigen::Vector2d;
using Matrix3 = Eigen::Matrix3d;

// Unit square listed in order around its boundary; used as both source and target it should give
// the identity, and it is the reference quadrilateral in the screening cases.
const std::vector<Vector2> kSquare = {Vector2(0, 0), Vector2(1, 0), Vector2(1, 1), Vector2(0, 1)};

// A general projective map: the nonzero third-row terms make the homogeneous scale vary across the
// plane, so the data exercise the division in Apply rather than an affine fit.
Matrix3 GroundTruth() {
  Matrix3 h;
  h << 1.2, 0.1, 30.0, -0.05, 0.9, 12.0, 1e-4, -2e-4, 1.0;
  return h;
}

// Maps a point through h in homogeneous coordinates and divides by the third component; with
// GroundTruth, (0, 0) becomes (30, 12, 1) and so (30, 12).
Vector2 Apply(const Matrix3& h, const Vector2& p) {
  const Eigen::Vector3d q = h * Eigen::Vector3d(p.x(), p.y(), 1.0);
  return Vector2(q.x() / q.z(), q.y() / q.z());
}

// The fixed seed makes each call with the same arguments give the same points; sources lie in [0,
// 400) on both axes and targets are exact images under h, with no noise.
Data MakeData(const Matrix3& h, int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> coord(0.0, 400.0);
  Data data;
  for (int i = 0; i < count; ++i) {
    const Vector2 s(coord(rng), coord(rng));
    data.mSourcePoints.push_back(s);
    data.mTargetPoints.push_back(Apply(h, s));
  }
  return data;
}

Estimator MakeEstimator(bool normalize, int method) {
  Estimator::Options options;
  options.mNormalize = normalize;
  options.mMethod = method;
  return Estimator(options);
}

double Normalized(const Matrix3& a, const Matrix3& b) {
  return (a / a(2, 2) - b / b(2, 2)).norm();
}

TEST(HomographyEstimatorTest, IdentityOnFourPoints) {
  for (bool normalize : {false, true}) {
    for (int method : {0, 1}) {
      Estimator estimator = MakeEstimator(normalize, method);
      Matrix3 h;
      ASSERT_TRUE(estimator.estimate(kSquare, kSquare, h)) << normalize << method;
      EXPECT_LT(Normalized(h, Matrix3::Identity()), 1e-12) << normalize << method;
      // Method 1 without normalisation is expected to return h with its bottom-right entry exactly
      // 1, so it is compared unscaled and to a tighter tolerance.
      if (method == 1 && !normalize) {
        EXPECT_EQ(h(2, 2), 1.0);
        EXPECT_LT((h - Matrix3::Identity()).norm(), 1e-15);
      }
      // Besides the output argument, estimate keeps the result in mHomography.
      EXPECT_EQ(estimator.mHomography, h);
    }
  }
}

TEST(HomographyEstimatorTest, RecoversGroundTruthForAllMethodsAndSizes) {
  const Matrix3 truth = GroundTruth();
  for (int count : {4, 30}) {
    const Data data = MakeData(truth, count, 1);
    for (bool normalize : {false, true}) {
      for (int method : {0, 1}) {
        Estimator estimator = MakeEstimator(normalize, method);
        Matrix3 h;
        // The Data overload takes the output first and an index list last; an empty list is passed
        // for both four and thirty points.
        ASSERT_TRUE(estimator.estimate(h, data, {})) << count << normalize << method;
        EXPECT_LT(Normalized(h, truth), 1e-7) << count << normalize << method;
      }
    }
  }
}

TEST(HomographyEstimatorTest, DegenerateInputFails) {
  Estimator estimator;
  Matrix3 h = Matrix3::Zero();
  // Too few, mismatched, coincident.
  EXPECT_FALSE(estimator.estimate({kSquare.begin(), kSquare.begin() + 3},
                                  {kSquare.begin(), kSquare.begin() + 3}, h));
  EXPECT_FALSE(estimator.estimate(kSquare, {kSquare.begin(), kSquare.begin() + 3}, h));
  const std::vector<Vector2> same(6, Vector2(3.0, 4.0));
  for (bool normalize : {false, true}) {
    for (int method : {0, 1}) {
      Estimator e = MakeEstimator(normalize, method);
      EXPECT_FALSE(e.estimate(same, same, h)) << normalize << method;
      EXPECT_FALSE(e.estimate(std::vector<Vector2>(4, Vector2(1, 1)), kSquare, h));
    }
  }
  // Indices past the data.
  Data data = MakeData(GroundTruth(), 6, 2);
  // Index 6 is one past the last of six points.
  EXPECT_FALSE(estimator.estimate(h, data, {0, 1, 2, 6}));
  EXPECT_FALSE(estimator.isValidSample(data, {0, 1, 2, 99}));
  // All four source points on one line: the 4-point system is singular.
  Estimator raw = MakeEstimator(false, 1);
  EXPECT_FALSE(raw.estimate(std::vector<Vector2>{Vector2(0, 0), Vector2(1, 0), Vector2(2, 0), Vector2(3, 0)},
                            kSquare, h));
  // Many source points on one line: the least-squares system is rank deficient too.
  std::vector<Vector2> line, spread;
  for (int i = 0; i < 12; ++i) {
    // Sources lie on y = 2 + 0.5 x, for example (1, 2.5) at i = 2.
    line.emplace_back(0.5 * i, 2.0 + 0.25 * i);
    // Targets are spread out by integer division, for example (1, 1.5) at i = 5.
    spread.emplace_back(i % 4, i / 4 + 0.1 * i);
  }
  for (bool normalize : {false, true}) {
    for (int method : {0, 1}) {
      Estimator e = MakeEstimator(normalize, method);
      EXPECT_FALSE(e.estimate(line, spread, h)) << normalize << method;
    }
  }
}

TEST(HomographyEstimatorTest, SampleScreening) {
  struct Case {
    std::vector<Vector2> source;
    std::vector<Vector2> target;
    bool valid;
    const char* what;
  };
  const std::vector<Vector2> mirrored = {Vector2(0, 0), Vector2(-1, 0), Vector2(-1, 1), Vector2(0, 1)};
  // Swapping the last two corners makes the quadrilateral cross itself, which the screen rejects,
  // while the reversed order in mirrored is accepted.
  const std::vector<Vector2> crossed = {Vector2(0, 0), Vector2(1, 0), Vector2(0, 1), Vector2(1, 1)};
  const Case cases[] = {
      {kSquare, kSquare, true, "identity"},
      {kSquare, mirrored, true, "mirrored"},
      {kSquare, crossed, false, "self-intersecting"},
      {{Vector2(0, 0), Vector2(1, 0), Vector2(2, 1), Vector2(3, 0)}, kSquare, false,
       "{0,1,3} collinear"},
      {{Vector2(0, 0), Vector2(1, 0), Vector2(2, 0), Vector2(0, 1)}, kSquare, true,
       "{0,1,2} collinear is not tested"},
      {kSquare, {Vector2(0, 0), Vector2(1, 1), Vector2(2, 2), Vector2(3, 3)}, false,
       "target on a line"},
      {{Vector2(5, 5), Vector2(5, 5), Vector2(1, 0), Vector2(0, 1)}, kSquare, false,
       "coincident pair: collinear with any last point"},
      {{Vector2(5, 5), Vector2(1, 0), Vector2(0, 1), Vector2(5, 5)}, kSquare, false,
       "coincident with the last point"},
  };
  Estimator estimator;
  for (const Case& c : cases) {
    Data data;
    data.mSourcePoints = c.source;
    data.mTargetPoints = c.target;
    EXPECT_EQ(estimator.isValidSample(data, {0, 1, 2, 3}), c.valid) << c.what;
  }
}

TEST(HomographyEstimatorTest, ResidualsAndInlierThreshold) {
  Data data;
  data.mSourcePoints = {Vector2(0, 0), Vector2(1, 0), Vector2(2, 0), Vector2(5, 5)};
  // Under the identity the errors are 0, 0.5, 1 and 0.25, so the squared errors are 0, 0.25, 1 and
  // 0.0625.
  data.mTargetPoints = {Vector2(0, 0), Vector2(1.5, 0), Vector2(3, 0), Vector2(5, 5.25)};
  Estimator estimator;  // threshold 1.0
  const auto all = estimator.computeResiduals(data, Matrix3::Identity(), {});
  // Only point 2 fails, at squared error 1, equal to the threshold, so an inlier needs an error
  // strictly below it.
  EXPECT_EQ(all.mInliers, (std::vector<OKAVision::uint64>{0, 1, 3}));
  EXPECT_FALSE(all.mResiduals[2].mIsInlier);  // exactly 1 away: not an inlier
  EXPECT_EQ(all.mResiduals[2].mSquaredError, 1.0);
  // The score is the root mean square error over the three inliers only.
  EXPECT_DOUBLE_EQ(all.mScore, std::sqrt((0.25 + 0.0625) / 3.0));
  // With an index list, inliers follow the list's order and residual slots for unlisted points
  // hold the largest double.
  const auto some = estimator.computeResiduals(data, Matrix3::Identity(), {3, 0});
  EXPECT_EQ(some.mInliers, (std::vector<OKAVision::uint64>{3, 0}));
  EXPECT_EQ(some.mResiduals[1].mSquaredError, std::numeric_limits<double>::max());
  const auto none = estimator.computeResiduals(data, Matrix3::Zero(), {});
  EXPECT_TRUE(none.mInliers.empty());
  EXPECT_EQ(none.mScore, 0.0);
}

// The inlier count equals the size of computeResiduals' inlier list for the same arguments:
// models near and far from the data's, thresholds met exactly, index lists with repeats and
// out-of-range entries, a degenerate model.
TEST(HomographyEstimatorTest, InlierCountAgreesWithResiduals) {
  std::mt19937 rng(11);
  std::normal_distribution<double> perturb(0.0, 1.0);
  const Data data = MakeData(GroundTruth(), 300, 4);
  Data edge;
  edge.mSourcePoints = {Vector2(0, 0), Vector2(2, 0), Vector2(5, 5)};
  edge.mTargetPoints = {Vector2(0, 0), Vector2(3, 0), Vector2(5, 5)};  // 1 away: not an inlier
  const std::vector<std::vector<OKAVision::uint64>> lists = {
      {}, {0, 1, 2, 3, 4, 5, 6, 7}, {7, 7, 3, 299, 300, 1000}, {0, 1, 2}};
  for (const double threshold : {0.5, 1.0, 3.0, 20.0}) {
    Estimator::Options options;
    options.mThreshold = threshold;
    const Estimator estimator(options);
    for (int k = 0; k < 40; ++k) {
      Matrix3 model = GroundTruth();
      // Scales each of the first eight entries in row order by its own random factor whose spread
      // grows with k: k = 0 keeps the ground truth, k = 20 gives a standard deviation of 4 per
      // cent.
      for (int i = 0; i < 8; ++i) model(i / 3, i % 3) *= 1.0 + 0.002 * k * perturb(rng);
      for (const auto& list : lists) {
        EXPECT_EQ(estimator.countInliers(data, model, list),
                  estimator.computeResiduals(data, model, list).mInliers.size());
      }
    }
    EXPECT_EQ(estimator.countInliers(data, Matrix3::Zero(), {}), 0u);
    EXPECT_EQ(estimator.countInliers(edge, Matrix3::Identity(), {}),
              estimator.computeResiduals(edge, Matrix3::Identity(), {}).mInliers.size());
  }
}

TEST(PoseFromHomographyTest, KnownAnswers) {
  Matrix3 flip;
  flip << 1, 0, 0, 0, 1, 0, 0, 0, -2;
  // The expected pose equals the negated matrix: rotation columns (-1, 0, 0) and (0, -1, 0) with
  // translation (0, 0, 2), a half turn about z.
  const OKAVision::SE3d a = OKAVision::PoseFromHomography(flip);
  Matrix3 rz;
  rz << -1, 0, 0, 0, -1, 0, 0, 0, 1;
  EXPECT_LT((a.rotationMatrix() - rz).norm(), 1e-15);
  EXPECT_EQ(a.mTranslation, Eigen::Vector3d(0, 0, 2));

  Matrix3 scaled;
  scaled << 3, 0, 0, 0, 3, 0, 0, 0, 6;
  // Dividing diag(3, 3, 6) by its column scale 3 gives the identity rotation and translation (0,
  // 0, 2).
  const OKAVision::SE3d b = OKAVision::PoseFromHomography(scaled);
  EXPECT_LT((b.rotationMatrix() - Matrix3::Identity()).norm(), 1e-15);
  EXPECT_EQ(b.mTranslation, Eigen::Vector3d(0, 0, 2));

  // A plane pose round trip: H = [r1 r2 t] up to scale.
  const OKAVision::SE3d truth = OKAVision::SE3d::exp(
      (Eigen::Matrix<double, 6, 1>() << 0.1, -0.2, 3.0, 0.3, -0.2, 0.1).finished());
  Matrix3 h;
  const Matrix3 r = truth.rotationMatrix();
  h.col(0) = r.col(0);
  h.col(1) = r.col(1);
  h.col(2) = truth.mTranslation;
  // Scaling [r1 r2 t] by -0.5 must leave the pose unchanged, so both the scale and the sign are
  // removed.
  const OKAVision::SE3d c = OKAVision::PoseFromHomography(Matrix3(-0.5 * h));
  EXPECT_LT((c.rotationMatrix() - r).norm(), 1e-12);
  EXPECT_LT((c.mTranslation - truth.mTranslation).norm(), 1e-12);

  const OKAVision::SE3d zero = OKAVision::PoseFromHomography(Matrix3(Matrix3::Zero()));
  EXPECT_TRUE(zero.mTranslation.allFinite());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
