#include "OKAVision/Geometry/CameraRotationFit.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// A 0.3 m plane target seen face-on from 0.45 m, slightly tilted.
SE3<double> TargetPose() {
  const Eigen::Matrix3d tilt =
      (Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY()) * Eigen::AngleAxisd(-0.1, Eigen::Vector3d::UnitX()))
          .toRotationMatrix();
  return SE3<double>(tilt, Eigen::Vector3d(0.02, -0.01, 0.45));
}

std::vector<Eigen::Vector3d> GridPoints() {
  std::vector<Eigen::Vector3d> points;
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 10; ++i) points.emplace_back(-0.15 + 0.03 * i, -0.1 + 0.028 * j, 0.0);
  }
  return points;
}

std::vector<Eigen::Vector2d> Project(const SE3<double>& pose,
                                     const std::vector<Eigen::Vector3d>& points) {
  std::vector<Eigen::Vector2d> observations;
  for (const Eigen::Vector3d& point : points) {
    const Eigen::Vector3d p = pose.transform(point);
    observations.emplace_back(p.x() / p.z(), p.y() / p.z());
  }
  return observations;
}

double MaxProjectionDistance(const SE3<double>& a, const SE3<double>& b,
                             const std::vector<Eigen::Vector3d>& points) {
  const auto pa = Project(a, points);
  const auto pb = Project(b, points);
  double worst = 0.0;
  for (std::size_t i = 0; i < pa.size(); ++i) worst = std::max(worst, (pa[i] - pb[i]).norm());
  return worst;
}

// The camera turned by up to 0.3 rad (a sweep's 130 px per frame at 640 px is about 0.25 rad),
// with noise along the smear and a few wild matches: the turn is found, the view kept.
TEST(CameraRotationFitTest, RecoversATurnOfTheCameraFromNoisyMatches) {
  struct Case {
    Eigen::Vector3d axis;
    double angle;
  };
  const Case cases[] = {{Eigen::Vector3d::UnitY(), 0.25},
                        {Eigen::Vector3d::UnitY(), -0.3},
                        {Eigen::Vector3d(1.0, 1.0, 0.2).normalized(), 0.15},
                        {Eigen::Vector3d::UnitX(), 0.0}};
  const SE3<double> from = TargetPose();
  const std::vector<Eigen::Vector3d> points = GridPoints();
  std::mt19937 random(5);
  std::normal_distribution<double> alongSmear(0.0, 3.0 / 512.0);  // 3 px at fx 512
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "angle " << c.angle);
    const SE3<double> turn(Eigen::Matrix3d(Eigen::AngleAxisd(c.angle, c.axis)),
                           Eigen::Vector3d::Zero());
    const SE3<double> truth = turn * from;
    std::vector<Eigen::Vector2d> observations = Project(truth, points);
    for (std::size_t i = 0; i < observations.size(); ++i) {
      observations[i].x() += alongSmear(random);
      if (i % 13 == 0) observations[i] += Eigen::Vector2d(0.08, -0.05);  // 40 px off
    }
    const auto fitted = FitCameraRotation(from, from, points, observations, 3.0 / 512.0);
    ASSERT_TRUE(fitted.has_value());
    // 3 px of noise over 80 matches and 7 wild ones pulling at the Huber limit move the fit by
    // about 0.6 px, somewhat more at the grid's corners.
    EXPECT_LT(MaxProjectionDistance(*fitted, truth, points) * 512.0, 1.5);
    EXPECT_NEAR(fitted->mTranslation.norm(), from.mTranslation.norm(), 1e-9);
  }
}

TEST(CameraRotationFitTest, RefusesUnusableInput) {
  const SE3<double> from = TargetPose();
  const std::vector<Eigen::Vector3d> points = GridPoints();
  const std::vector<Eigen::Vector2d> observations = Project(from, points);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(FitCameraRotation(from, from, points, {}, 0.01).has_value());
  EXPECT_FALSE(FitCameraRotation(from, from, {points[0], points[1]},
                                 {observations[0], observations[1]}, 0.01)
                   .has_value());
  EXPECT_FALSE(FitCameraRotation(from, from, points, observations, 0.0).has_value());
  const SE3<double> broken(Eigen::Quaterniond(nan, 0.0, 0.0, 0.0), Eigen::Vector3d::Zero());
  EXPECT_FALSE(FitCameraRotation(from, broken, points, observations, 0.01).has_value());
  // Every point behind the camera.
  const SE3<double> behind(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.0, 0.0, -1.0));
  EXPECT_FALSE(FitCameraRotation(behind, behind, points, observations, 0.01).has_value());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
