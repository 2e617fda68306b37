/*
 * Tests a rigid-motion type in double and float: the exponential map from six-component twists,
 * the logarithm that inverts it, composition, inversion, point transforms, matrix round trips and
 * a cast to single precision. The special cases of exp at zero, pure translation, a half turn and
 * rotations near epsilon are pinned first. Random poses come from a fixed-seed generator, so each
 * run checks the same poses. The last test checks ProjectToSO3 on matrices already in SO(3),
 * scaled, reflected and singular.
 */
#include "OKAVision/Geometry/SE3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3d;
using OKAVision::SE3f;
using Vector3 = Eigen::Vector3d;
using Vector6 = Eigen::Matrix<double, 6, 1>;

// Used only to build a twist whose rotation part is a half turn about z.
const double kPi = 3.14159265358979323846;

// Packs six scalars in order; the special cases below show the first three act as translation and
// the last three as rotation.
Vector6 Twist(double a, double b, double c, double d, double e, double f) {
  Vector6 v;
  v << a, b, c, d, e, f;
  return v;
}

// Each component is drawn from [-2, 2] and scaled by 0.7, so each lies in [-1.4, 1.4] and the
// rotation angle is at most 1.4 x sqrt(3), about 2.42, below pi; the seed makes the poses
// repeatable.
std::vector<SE3d> RandomPoses(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  std::vector<SE3d> poses;
  for (int i = 0; i < count; ++i) {
    poses.push_back(SE3d::exp(Twist(u(rng), u(rng), u(rng), u(rng), u(rng), u(rng)) * 0.7));
  }
  return poses;
}

TEST(SE3Test, ExpSpecialCases) {
  const SE3d identity = SE3d::exp(Vector6::Zero());
  // Eigen stores quaternion coefficients as (x, y, z, w), so the identity rotation reads (0, 0, 0,
  // 1).
  EXPECT_EQ(identity.mRotation.coeffs(), Eigen::Vector4d(0, 0, 0, 1));
  EXPECT_EQ(identity.mTranslation, Vector3::Zero());

  const SE3d shift = SE3d::exp(Twist(1.0, -2.0, 3.5, 0, 0, 0));
  EXPECT_EQ(shift.mRotation.coeffs(), Eigen::Vector4d(0, 0, 0, 1));
  EXPECT_EQ(shift.mTranslation, Vector3(1.0, -2.0, 3.5));

  // A rotation of pi about z has w = cos(pi / 2), which is about 6e-17 in double rather than zero,
  // hence the near comparisons.
  const SE3d half = SE3d::exp(Twist(0, 0, 0, 0, 0, kPi));
  EXPECT_NEAR((half.mRotation.coeffs() - Eigen::Vector4d(0, 0, 1, 0)).norm(), 0.0, 1e-15);
  EXPECT_NEAR((half.transform(Vector3(1, 0, 0)) - Vector3(-1, 0, 0)).norm(), 0.0, 1e-15);

  // Just above epsilon the closed form agrees with the series branch.
  const double eps = std::numeric_limits<double>::epsilon();
  // The two tiny rotation angles differ only by rounding-sized amounts, so a 4 x epsilon tolerance
  // exposes any jump between the two branches.
  const SE3d above = SE3d::exp(Twist(0.3, 0.2, 0.1, 1.5 * eps, 0, 0));
  const SE3d below = SE3d::exp(Twist(0.3, 0.2, 0.1, 0.5 * eps, 0, 0));
  EXPECT_NEAR((above.mRotation.coeffs() - below.mRotation.coeffs()).norm(), 0.0, 4 * eps);
  EXPECT_NEAR((above.mTranslation - below.mTranslation).norm(), 0.0, 4 * eps);
}

TEST(SE3Test, GroupIdentities) {
  const auto poses = RandomPoses(20, 3);
  const Vector3 x(0.4, -1.2, 2.5);
  // Walks consecutive pairs, so 20 poses give 19 checks.
  for (std::size_t i = 0; i + 1 < poses.size(); ++i) {
    const SE3d& a = poses[i];
    const SE3d& b = poses[i + 1];
    const SE3d identity = a * a.inverse();
    // Takes |w| because q and -q describe the same rotation.
    EXPECT_NEAR(std::abs(identity.mRotation.w()), 1.0, 1e-14);
    EXPECT_NEAR(identity.mTranslation.norm(), 0.0, 1e-14);
    EXPECT_NEAR((a.inverse().transform(a.transform(x)) - x).norm(), 0.0, 1e-13);
    EXPECT_NEAR(((a * b).transform(x) - a.transform(b.transform(x))).norm(), 0.0, 1e-13);
    EXPECT_NEAR((a.transform(x) - (a.rotationMatrix() * x + a.mTranslation)).norm(), 0.0, 1e-13);
    // exp(d)^-1 == exp(-d).
    const Vector6 d = Twist(0.1 * i, -0.2, 0.3, 0.05 * i, 0.4, -0.3);
    const SE3d e1 = SE3d::exp(d).inverse();
    const SE3d e2 = SE3d::exp(-d);
    EXPECT_NEAR((e1.mRotation.coeffs() - e2.mRotation.coeffs()).norm(), 0.0, 1e-14);
    EXPECT_NEAR((e1.mTranslation - e2.mTranslation).norm(), 0.0, 1e-14);
    // Matrix round trip.
    const SE3d m = SE3d::fromMatrix(a.matrix());
    EXPECT_NEAR((m.transform(x) - a.transform(x)).norm(), 0.0, 1e-13);
  }
}

TEST(SE3Test, InverseOfNonUnitAndZeroQuaternion) {
  // Eigen's constructor takes (w, x, y, z): this is w = 0, z = 2, squared norm 4, so the inverse
  // is the conjugate over 4, giving z = -2 / 4 = -0.5.
  const SE3d scaled(Eigen::Quaterniond(0.0, 0.0, 0.0, 2.0), Vector3(1, 2, 3));
  const SE3d inverse = scaled.inverse();
  EXPECT_EQ(inverse.mRotation.coeffs(), Eigen::Vector4d(0, 0, -0.5, 0));
  // A zero quaternion must invert to exact zeros; a NaN result would fail these equality checks.
  const SE3d zero(Eigen::Quaterniond(0.0, 0.0, 0.0, 0.0), Vector3(1, 2, 3));
  const SE3d zeroInverse = zero.inverse();
  EXPECT_EQ(zeroInverse.mRotation.coeffs(), Eigen::Vector4d::Zero());
  EXPECT_EQ(zeroInverse.mTranslation, Vector3::Zero());
}

TEST(SE3Test, LogInvertsExp) {
  // Covers zero, pure translation, general twists and a rotation of 1e-9, near the small-angle
  // path.
  for (const Vector6& d : {Twist(0, 0, 0, 0, 0, 0), Twist(1, 2, 3, 0, 0, 0),
                           Twist(0.5, -0.3, 0.2, 0.1, -0.7, 0.4), Twist(-1, 0.3, 2, 2.5, 0.5, -0.9),
                           Twist(0.2, 0.1, 0.0, 1e-9, 0, 0)}) {
    EXPECT_NEAR((SE3d::exp(d).log() - d).norm(), 0.0, 1e-12) << d.transpose();
    const Eigen::Matrix<float, 6, 1> f = d.cast<float>();
    // Float gets 2e-5 where double gets 1e-12.
    EXPECT_NEAR((SE3f::exp(f).log() - f).norm(), 0.0f, 2e-5f) << d.transpose();
  }
}

TEST(SE3Test, SinglePrecisionMatchesDouble) {
  const SE3d a = RandomPoses(1, 11)[0];
  const SE3f f = a.cast<float>();
  const Eigen::Vector3f x(0.5f, 0.25f, -1.0f);
  EXPECT_NEAR((f.transform(x).cast<double>() - a.transform(x.cast<double>())).norm(), 0.0, 1e-5);
  // Composition with the inverse in float must cancel the translation to within float rounding.
  EXPECT_NEAR(((f * f.inverse()).mTranslation).norm(), 0.0f, 1e-5f);
}

TEST(ProjectToSO3Test, NearestRotation) {
  // A rotation matrix is its own nearest rotation, and a uniform scale of 2 must project back to
  // it.
  const Eigen::Matrix3d r = RandomPoses(1, 5)[0].rotationMatrix();
  EXPECT_NEAR((OKAVision::ProjectToSO3(r) - r).norm(), 0.0, 1e-14);
  EXPECT_NEAR((OKAVision::ProjectToSO3(Eigen::Matrix3d(2.0 * r)) - r).norm(), 0.0, 1e-14);
  // Flipping the third column gives determinant -1; the projection must return a proper rotation
  // with determinant +1.
  const Eigen::Matrix3d reflection = r * Eigen::Vector3d(1, 1, -1).asDiagonal();
  const Eigen::Matrix3d fixed = OKAVision::ProjectToSO3(reflection);
  EXPECT_NEAR(fixed.determinant(), 1.0, 1e-14);
  EXPECT_NEAR((fixed * fixed.transpose() - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-14);
  // The all-ones matrix has rank 1, yet the result must still have determinant 1, under a looser
  // tolerance.
  const Eigen::Matrix3d singular = Eigen::Matrix3d::Ones();
  EXPECT_NEAR(OKAVision::ProjectToSO3(singular).determinant(), 1.0, 1e-12);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
