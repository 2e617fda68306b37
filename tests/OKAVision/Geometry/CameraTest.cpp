/*
 * Tests the radial-tangential lens model (distortion with its Jacobian and a Newton inverse) and
 * the pinhole camera built on it. Camera checks cover the stored intrinsics and derived fields,
 * and project/unproject round trips with and without a per-pixel undistortion table. They also
 * cover the fallback to iteration off the table, copying, scaling for a pyramid level, and single
 * precision. Exact equality is expected where both sides must take the same computation;
 * tolerances are used elsewhere.
 */
#include "OKAVision/Geometry/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::CameraD;
using OKAVision::CameraF;
using Vector2 = Eigen::Vector2d;
using Matrix2 = Eigen::Matrix2d;
using Lens = OKAVision::RadTanModel<5, double>;

// Coefficients are in the order k1, k2, p1, p2, k3, as MakeLens assigns them. The same array feeds
// the camera constructor.
const double kLens[5] = {-0.28, 0.07, 1.5e-3, -8e-4, 0.01};

CameraD MakeCamera() { return CameraD(640, 480, 520.0, 515.0, 321.5, 242.25, kLens); }

Lens MakeLens() {
  Lens lens;
  lens.k1 = kLens[0];
  lens.k2 = kLens[1];
  lens.p1 = kLens[2];
  lens.p2 = kLens[3];
  lens.k3 = kLens[4];
  return lens;
}

TEST(RadTanModelTest, ZeroCoefficientsAreTheIdentity) {
  const Lens lens;
  for (const Vector2& p : {Vector2(0.0, 0.0), Vector2(0.3, -0.2), Vector2(-1.5, 2.0)}) {
    Matrix2 j;
    EXPECT_EQ(lens.distort(p, &j), p);
    EXPECT_EQ(j, Matrix2::Identity());
    // Called here as undistort(distorted point, optional start, iteration count, tolerance).
    EXPECT_EQ(lens.undistort(p, nullptr, 8, 1e-8), p);
    const Vector2 start = p + Vector2(0.01, -0.02);
    // From another start point one Newton step lands exactly on the point.
    EXPECT_NEAR((lens.undistort(p, &start, 1, 1e-8) - p).norm(), 0.0, 1e-15);
  }
}

TEST(RadTanModelTest, JacobianMatchesFiniteDifferences) {
  const Lens lens = MakeLens();
  const double h = 1e-6;
  for (const Vector2& p : {Vector2(0.1, 0.2), Vector2(-0.4, 0.3), Vector2(0.5, -0.45)}) {
    Matrix2 j;
    lens.distort(p, &j);
    for (int c = 0; c < 2; ++c) {
      Vector2 step = Vector2::Zero();
      step[c] = h;
      // A central difference with h = 1e-6 has truncation error of order h squared, well under the
      // 1e-8 tolerance.
      const Vector2 numeric = (lens.distort(p + step) - lens.distort(p - step)) / (2.0 * h);
      EXPECT_NEAR(j(0, c), numeric.x(), 1e-8);
      EXPECT_NEAR(j(1, c), numeric.y(), 1e-8);
    }
  }
}

TEST(RadTanModelTest, UndistortInvertsOrdinaryLensWithinTolerance) {
  const Lens lens = MakeLens();
  // The grid spans about the normalised extent of a 640 x 480 image: 320 / 520 is about 0.62 and
  // 240 / 515 is about 0.47.
  for (double x = -0.6; x <= 0.6; x += 0.1) {
    for (double y = -0.45; y <= 0.45; y += 0.09) {
      const Vector2 d(x, y);
      const Vector2 p = lens.undistort(d, nullptr, 8, 1e-8);
      EXPECT_LT((lens.distort(p) - d).norm(), 1e-8) << x << " " << y;
    }
  }
}

TEST(RadTanModelTest, SingularJacobianStopsWithoutNaN) {
  Lens lens;
  lens.k1 = -2.0;  // on the x axis xd = x - 2 x^3 + x^5: dxd/dx vanishes at x = 1
  lens.k2 = 1.0;
  const Vector2 start(1.0, 0.0);
  // At the start point the Jacobian is singular, so the result stays at the start instead of
  // becoming NaN.
  const Vector2 p = lens.undistort(Vector2(0.6, 0.0), &start, 8, 1e-8);
  EXPECT_EQ(p, start);
}

TEST(CameraTest, DefaultAndCalibratedState) {
  const CameraD empty;
  EXPECT_EQ(empty.width(), 0);
  EXPECT_EQ(empty.mIntrinsicMatrix, Eigen::Matrix3d::Identity());
  EXPECT_FALSE(empty.hasUndistortionTable());
  EXPECT_FALSE(empty.isValid());

  const CameraD camera = MakeCamera();
  EXPECT_TRUE(camera.isValid());
  Eigen::Matrix3d k;
  k << 520.0, 0.0, 321.5, 0.0, 515.0, 242.25, 0.0, 0.0, 1.0;
  EXPECT_EQ(camera.mIntrinsicMatrix, k);
  EXPECT_EQ(camera.mInverseFocalLength, Vector2(1.0 / 520.0, 1.0 / 515.0));
  EXPECT_DOUBLE_EQ(camera.mDistortion.k3, 0.01);

  CameraD series;
  series.setDistortion(0.1, 0.01, 0.0, 0.0, 0.0);
  // The series inverse of k1 = 0.1, k2 = 0.01 is -k1 = -0.1 and 3 k1^2 - k2 = 0.03 - 0.01 = 0.02.
  // The second value is only near 0.02 because of rounding, hence the 1e-17 tolerance.
  EXPECT_DOUBLE_EQ(series.mInverseDistortion.x(), -0.1);
  EXPECT_NEAR(series.mInverseDistortion.y(), 0.02, 1e-17);
  EXPECT_EQ(series.mInverseDistortion.z(), 0.0);
}

TEST(CameraTest, ProjectUnprojectRoundTrip) {
  CameraD withTable = MakeCamera();
  ASSERT_TRUE(withTable.buildUndistortionTable());
  const CameraD withoutTable = MakeCamera();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> lateral(-0.5, 0.5);
  std::uniform_real_distribution<double> depth(1.0, 5.0);
  int checked = 0;
  // Points lie 1..5 deep with lateral offsets of up to half the depth. Pixels landing outside the
  // image are skipped, and more than 150 of the 200 must remain.
  for (int i = 0; i < 200; ++i) {
    const double z = depth(rng);
    const Eigen::Vector3d point(lateral(rng) * z, lateral(rng) * z * 0.75, z);
    Vector2 pixel;
    ASSERT_TRUE(withoutTable.project(point, pixel));
    if (pixel.x() < 0 || pixel.y() < 0 || pixel.x() >= 639 || pixel.y() >= 479) continue;
    const Vector2 expected(point.x() / z, point.y() / z);
    // The tolerance of 1e-8 holds on the distorted side; the barrel lens shrinks the image
    // corners by about half, doubling the error on the undistorted side.
    EXPECT_LT((withoutTable.unproject(pixel) - expected).norm(), 3e-8);
    // One Newton step from an entry within a pixel (about 2e-3 normalised) leaves an error of
    // the order of that distance squared.
    EXPECT_LT((withTable.unproject(pixel) - expected).norm(), 2e-5);
    ++checked;
  }
  EXPECT_GT(checked, 150);
  Vector2 pixel;
  // Points at zero or negative depth are rejected by project.
  EXPECT_FALSE(withoutTable.project(Eigen::Vector3d(0.1, 0.1, 0.0), pixel));
  EXPECT_FALSE(withoutTable.project(Eigen::Vector3d(0.1, 0.1, -1.0), pixel));
}

TEST(CameraTest, TableEntriesAreUsedAtIntegerPixelsAndRebuildIsStable) {
  CameraD camera = MakeCamera();
  ASSERT_TRUE(camera.buildUndistortionTable());
  ASSERT_EQ(camera.mUndistortionTable.size(), 640u * 480u);
  for (const auto& xy : {std::pair<int, int>(0, 0), {100, 37}, {639, 479}}) {
    const std::size_t index = static_cast<std::size_t>(xy.second) * 640 + xy.first;
    EXPECT_EQ(camera.unproject(Vector2(xy.first, xy.second)), camera.mUndistortionTable[index]);
  }
  const auto first = camera.mUndistortionTable;
  // Rebuilding must reproduce the table exactly.
  ASSERT_TRUE(camera.buildUndistortionTable());
  EXPECT_EQ(camera.mUndistortionTable, first);
  // A copy carries its table.
  const CameraD copy = camera;
  EXPECT_TRUE(copy.hasUndistortionTable());
  EXPECT_EQ(copy.mUndistortionTable, first);
}

TEST(CameraTest, PositionsOutsideTheTableUseTheIterativePath) {
  CameraD withTable = MakeCamera();
  ASSERT_TRUE(withTable.buildUndistortionTable());
  const CameraD withoutTable = MakeCamera();
  // Negative positions, positions at or past width 640 or height 480, and magnitudes far beyond
  // any int all give the tableless result exactly.
  for (const Vector2& p : {Vector2(-0.5, 10.0), Vector2(-3.0, -3.0), Vector2(640.0, 20.0),
                           Vector2(20.0, 480.2), Vector2(1e9, 1e9), Vector2(-1e12, 5.0)}) {
    EXPECT_EQ(withTable.unproject(p), withoutTable.unproject(p));
  }
  // A NaN coordinate yields NaN rather than a table entry.
  const Vector2 nan = withTable.unproject(Vector2(std::nan(""), 3.0));
  EXPECT_TRUE(std::isnan(nan.x()));
  CameraD empty;
  // A camera of width 0 cannot build a table.
  EXPECT_FALSE(empty.buildUndistortionTable());
  EXPECT_FALSE(empty.hasUndistortionTable());
}

TEST(CameraTest, ScaledCameraForPyramidLevel) {
  CameraD camera = MakeCamera();
  camera.buildUndistortionTable();
  // Scaling by 0.5 halves the size (640 to 320), fx (520 to 260) and cy (242.25 to 121.125), and
  // recomputes the inverse focal length. Distortion stays unchanged because it acts on normalised
  // coordinates, and the table is not carried over.
  const CameraD level = camera.scaled(0.5);
  EXPECT_EQ(level.width(), 320);
  EXPECT_EQ(level.height(), 240);
  EXPECT_DOUBLE_EQ(level.mFocalLength.x(), 260.0);
  EXPECT_DOUBLE_EQ(level.mPrincipalPoint.y(), 121.125);
  EXPECT_DOUBLE_EQ(level.mInverseFocalLength.x(), 1.0 / 260.0);
  EXPECT_DOUBLE_EQ(level.mDistortion.k1, kLens[0]);
  EXPECT_FALSE(level.hasUndistortionTable());
  // The same ray lands on the same normalised point at both levels.
  const Vector2 n(0.21, -0.13);
  EXPECT_LT((level.unproject(level.normalizedToPixel(n)) - n).norm(), 1e-8);
}

TEST(CameraTest, SinglePrecisionRoundTrip) {
  const float lens[5] = {-0.28f, 0.07f, 1.5e-3f, -8e-4f, 0.01f};
  CameraF camera(640, 480, 520.0f, 515.0f, 321.5f, 242.25f, lens);
  ASSERT_TRUE(camera.buildUndistortionTable());
  // The point normalises to (0.3 / 2, -0.2 / 2) = (0.15, -0.1). Single precision allows about 1e-5
  // of error.
  const Eigen::Vector3f point(0.3f, -0.2f, 2.0f);
  Eigen::Vector2f pixel;
  ASSERT_TRUE(camera.project(point, pixel));
  EXPECT_LT((camera.unproject(pixel) - Eigen::Vector2f(0.15f, -0.1f)).norm(), 1e-5f);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
