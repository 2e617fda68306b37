#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <random>
#include <vector>

#include "RIRERI/SLAM/Common/MapHelper.h"
#include "RIRERI/SLAM/Mapper/Triangulation.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3d;

// World-to-camera pose of a camera at `centre` turned by `yaw` about the world y axis.
SE3d cameraAt(const Eigen::Vector3d& centre, double yaw) {
  const Eigen::Matrix3d cameraToWorld = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitY()).toRotationMatrix();
  return SE3d(Eigen::Matrix3d(cameraToWorld.transpose()), -(cameraToWorld.transpose() * centre));
}

Eigen::Vector2d observe(const SE3d& pose, const Eigen::Vector3d& point) {
  const Eigen::Vector3d p = pose.transform(point);
  return Eigen::Vector2d(p.x() / p.z(), p.y() / p.z());
}

TEST(TriangulationTest, LinearTriangulationRecoversExactPoints) {
  const SE3d a = cameraAt(Eigen::Vector3d(0, 0, -1), 0.0);
  const SE3d b = cameraAt(Eigen::Vector3d(0.2, 0.05, -0.95), -0.15);
  std::mt19937 random(3);
  std::uniform_real_distribution<double> spread(-0.4, 0.4);
  for (int i = 0; i < 50; ++i) {
    const Eigen::Vector3d truth(spread(random), spread(random), 0.5 * spread(random));
    Eigen::Vector3d point;
    ASSERT_TRUE(triangulateLinear(a, observe(a, truth), b, observe(b, truth), point));
    EXPECT_LT((point - truth).norm(), 1e-9);
  }
}

TEST(TriangulationTest, RefinedPointsFromPixelNoiseLieWithinTwoPercentOfTheirDepth) {
  // fx 600: half a pixel of noise on each observation, 10-degree parallax at 1 m.
  const double fx = 600.0;
  const SE3d a = cameraAt(Eigen::Vector3d(0, 0, -1), 0.0);
  const SE3d b = cameraAt(Eigen::Vector3d(0.18, 0.0, -0.98), -0.17);
  std::mt19937 random(5);
  std::uniform_real_distribution<double> spread(-0.3, 0.3);
  std::normal_distribution<double> noise(0.0, 0.5 / fx);
  const TriangulationSettings settings;
  int triangulated = 0;
  for (int i = 0; i < 100; ++i) {
    const Eigen::Vector3d truth(spread(random), spread(random), 0.5 * spread(random));
    const Eigen::Vector2d oa = observe(a, truth) + Eigen::Vector2d(noise(random), noise(random));
    const Eigen::Vector2d ob = observe(b, truth) + Eigen::Vector2d(noise(random), noise(random));
    Eigen::Vector3d point;
    if (!triangulate(settings, a, oa, b, ob, true, point)) continue;
    ++triangulated;
    const double trueDepth = a.transform(truth).z();
    EXPECT_LT(std::abs(a.transform(point).z() - trueDepth), 0.02 * trueDepth) << i;
  }
  EXPECT_EQ(triangulated, 100);
}

TEST(TriangulationTest, PointsAtInfinityBehindACameraOrNotFiniteFail) {
  const SE3d a = cameraAt(Eigen::Vector3d(0, 0, -1), 0.0);
  const SE3d b = cameraAt(Eigen::Vector3d(0.3, 0, -1), 0.0);
  Eigen::Vector3d point(7, 7, 7);
  // Parallel rays from two centres: the homogeneous scale is zero.
  EXPECT_FALSE(triangulateLinear(a, Eigen::Vector2d(0.1, 0.05), b, Eigen::Vector2d(0.1, 0.05), point));
  // Rays that meet behind both cameras.
  EXPECT_FALSE(triangulateLinear(a, Eigen::Vector2d(-0.1, 0), b, Eigen::Vector2d(0.1, 0), point));
  const double nan = std::nan("");
  EXPECT_FALSE(triangulateLinear(a, Eigen::Vector2d(nan, 0), b, Eigen::Vector2d(0.1, 0), point));
  EXPECT_FALSE(triangulateLinear(a, Eigen::Vector2d(1e308, 1e308), b, Eigen::Vector2d(0.1, 0), point));
  EXPECT_EQ(point, Eigen::Vector3d(7, 7, 7)) << "a failure leaves the point";
}

TEST(TriangulationTest, ParallaxComparesRayDirectionsNotPositions) {
  // Same orientation, centres far apart, same observation: the rays are parallel.
  const SE3d a = cameraAt(Eigen::Vector3d(0, 0, 0), 0.0).inverse();
  const SE3d b = cameraAt(Eigen::Vector3d(50, -20, 3), 0.0).inverse();
  EXPECT_NEAR(viewingRayCosine(a, Eigen::Vector2d(0.2, 0.1), b, Eigen::Vector2d(0.2, 0.1)), 1.0, 1e-15);
  // A camera turned by 90 degrees looking along its axis: perpendicular rays.
  const SE3d c = cameraAt(Eigen::Vector3d(50, -20, 3), 3.141592653589793 / 2).inverse();
  EXPECT_NEAR(viewingRayCosine(a, Eigen::Vector2d(0, 0), c, Eigen::Vector2d(0, 0)), 0.0, 1e-15);
}

TEST(TriangulationTest, BaselineAndParallaxLimits) {
  const TriangulationSettings settings;  // squared baseline 1e-4, parallax 1 degree
  const Eigen::Vector3d truth(0.0, 0.0, 0.0);
  struct Case {
    Eigen::Vector3d centreB;
    double yawB;
    bool ok;
  };
  // B looks at the origin from the given centre.
  const std::vector<Case> cases = {
      {Eigen::Vector3d(0.01, 0, -1), 0.0, false},   // baseline exactly at the limit passes, but
                                                    // the parallax (0.57 degrees) is too small
      {Eigen::Vector3d(0.0099, 0, -1), 0.0, false},  // closer than the baseline limit
      {Eigen::Vector3d(0.2, 0, -1), 0.0, true},      // 11 degrees
      {Eigen::Vector3d(0.2, 0, -1), -0.1974, true},  // turned towards the point
  };
  const SE3d a = cameraAt(Eigen::Vector3d(0, 0, -1), 0.0);
  for (const Case& c : cases) {
    const SE3d b = cameraAt(c.centreB, c.yawB);
    Eigen::Vector3d point;
    EXPECT_EQ(triangulate(settings, a, observe(a, truth), b, observe(b, truth), false, point), c.ok)
        << c.centreB.transpose();
  }
  // Baseline equal to the limit passes that test (parallax disabled).
  TriangulationSettings baselineOnly = settings;
  baselineOnly.mMinParallaxDegrees = 0.0;
  const SE3d atLimit = cameraAt(Eigen::Vector3d(0.01, 0, -1), 0.0);
  Eigen::Vector3d point;
  EXPECT_TRUE(triangulate(baselineOnly, a, observe(a, truth), atLimit, observe(atLimit, truth), false, point));
  const SE3d closer = cameraAt(Eigen::Vector3d(0.0099, 0, -1), 0.0);
  EXPECT_FALSE(triangulate(baselineOnly, a, observe(a, truth), closer, observe(closer, truth), false, point));
}

TEST(MapHelperRefinePointTest, ThreeViewsAreUnweightedAndOneCentreIsRankDeficient) {
  const TriangulationSettings settings;
  const Eigen::Vector3d truth(0.05, -0.02, 0.1);
  const std::vector<SE3d> poses = {cameraAt(Eigen::Vector3d(0, 0, -1), 0.0),
                                   cameraAt(Eigen::Vector3d(0.2, 0, -1), -0.2),
                                   cameraAt(Eigen::Vector3d(-0.2, 0.1, -1), 0.2)};
  std::vector<Eigen::Vector2d> observations;
  for (const SE3d& pose : poses) observations.push_back(observe(pose, truth));
  observations[2] += Eigen::Vector2d(0.05, 0.0);  // an outlier
  // With three views a tiny robust threshold would zero every weight; unweighted it converges.
  Eigen::Vector3d point = truth + Eigen::Vector3d(0.01, 0.01, -0.02);
  EXPECT_TRUE(MapHelper::refinePoint(settings, poses, observations, point, 10, 1e-12));
  EXPECT_TRUE(point.allFinite());

  // Exact observations converge to the point.
  observations[2] = observe(poses[2], truth);
  point = truth + Eigen::Vector3d(0.01, 0.01, -0.02);
  EXPECT_TRUE(MapHelper::refinePoint(settings, poses, observations, point, 10, 0.0));
  EXPECT_LT((point - truth).norm(), 1e-9);

  // Three views from one centre: the depth is unobservable.
  const std::vector<SE3d> oneCentre = {cameraAt(Eigen::Vector3d(0, 0, -1), 0.0),
                                       cameraAt(Eigen::Vector3d(0, 0, -1), 0.1),
                                       cameraAt(Eigen::Vector3d(0, 0, -1), -0.1)};
  std::vector<Eigen::Vector2d> sameCentre;
  for (const SE3d& pose : oneCentre) sameCentre.push_back(observe(pose, truth));
  point = truth + Eigen::Vector3d(0.01, 0.0, 0.0);
  EXPECT_FALSE(MapHelper::refinePoint(settings, oneCentre, sameCentre, point, 10, 0.0));
}

TEST(MapHelperRefinePointTest, ManyViewsDownweightAnOutlierAndBadInputFails) {
  const TriangulationSettings settings;
  const Eigen::Vector3d truth(0.0, 0.0, 0.0);
  std::vector<SE3d> poses;
  std::vector<Eigen::Vector2d> observations;
  std::mt19937 random(2);
  std::normal_distribution<double> noise(0.0, 1e-3);
  for (int i = 0; i < 8; ++i) {
    const double x = -0.35 + 0.1 * i;
    poses.push_back(cameraAt(Eigen::Vector3d(x, 0, -1), -std::atan(x)));
    observations.push_back(observe(poses.back(), truth) + Eigen::Vector2d(noise(random), noise(random)));
  }
  observations[3] += Eigen::Vector2d(0.3, -0.2);
  Eigen::Vector3d point(0.01, 0.01, 0.01);
  EXPECT_TRUE(MapHelper::refinePoint(settings, poses, observations, point, 10, 0.0));
  EXPECT_LT((point - truth).norm(), 0.01);

  // Behind a view, mismatched lists, no views.
  Eigen::Vector3d behind(0, 0, -3);
  EXPECT_FALSE(MapHelper::refinePoint(settings, poses, observations, behind, 10, 0.0));
  observations.pop_back();
  point = Eigen::Vector3d::Zero();
  EXPECT_FALSE(MapHelper::refinePoint(settings, poses, observations, point, 10, 0.0));
  EXPECT_FALSE(MapHelper::refinePoint(settings, {}, {}, point, 10, 0.0));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
