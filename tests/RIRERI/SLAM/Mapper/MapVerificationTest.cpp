/*
 * Checks verifyMap on small maps built by hand: one keyframe at a fixed pose observes three points
 * with exact normalised camera coordinates. Each test then adds one defect: a shifted or NaN
 * observation, a point moved behind the camera, or dangling index entries. The second argument is
 * the allowed difference between an observation and its point's projection.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

#include "RIRERI/SLAM/Mapper/MapVerification.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3d;

const SE3d kPose(Eigen::Quaterniond(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX())),
                 Eigen::Vector3d(0.05, -0.1, 1.2));

Eigen::Vector2d observe(const SE3d& pose, const Eigen::Vector3d& point) {
  const Eigen::Vector3d p = pose.transform(point);
  // Normalised image coordinates, x/z and y/z; the point's depth z must be nonzero.
  return Eigen::Vector2d(p.x() / p.z(), p.y() / p.z());
}

// A map with one keyframe at kPose observing three points exactly.
void fill(Map& map) {
  const ElementID keyframe = map.addKeyframe(kPose, nullptr);
  for (int i = 0; i < 3; ++i) {
    // With kPose's 1.2 m translation along z, all three points lie in front of the camera.
    const Eigen::Vector3d position(0.1 * i, -0.05 * i, 0.02 * i);
    const ElementID point = map.addMapPoint(position, false);
    map.addMapPointObservation(keyframe, point, Eigen::Vector2d(100, 100), observe(kPose, position));
  }
}

TEST(MapVerificationTest, EmptyMapFailsAndKeyframeWithoutObservationsPasses) {
  Map empty(0, "");
  EXPECT_FALSE(verifyMap(empty, 1e-4));
  Map bare(0, "");
  bare.addKeyframe(kPose, nullptr);
  EXPECT_TRUE(verifyMap(bare, 1e-4));
}

TEST(MapVerificationTest, ObservationsMustAgreeWithTheirPoints) {
  Map map(0, "");
  fill(map);
  EXPECT_TRUE(verifyMap(map, 1e-4));

  // A shift of 2e-4 exceeds a tolerance of 1e-4 but stays within 3e-4.
  map.mMapPointObservations.at(ElementID(2, 0)).mPosInCam.x() += 2e-4;
  EXPECT_FALSE(verifyMap(map, 1e-4));
  EXPECT_TRUE(verifyMap(map, 3e-4));
  map.mMapPointObservations.at(ElementID(2, 0)).mPosInCam.x() = std::nan("");
  EXPECT_FALSE(verifyMap(map, 1e-4));
}

TEST(MapVerificationTest, PointBehindItsKeyframeFailsEvenWhenItsRayMatches) {
  Map map(0, "");
  fill(map);
  // Mirror point 1 through the camera centre: same x/z, y/z, negative depth.
  MapPoint& point = map.mMapPoints.at(ElementID(1, 0));
  const Eigen::Vector3d inCamera = kPose.transform(point.mPos);
  // Negating the camera-space point keeps x/z and y/z but makes z negative, so only the depth
  // check can reject it.
  point.mPos = kPose.inverse().transform(-inCamera);
  ASSERT_LT(kPose.transform(point.mPos).z(), 0.0);
  EXPECT_FALSE(verifyMap(map, 1e-4));
}

TEST(MapVerificationTest, DanglingIndexEntriesAreSkipped) {
  Map map(0, "");
  fill(map);
  map.mKeyframeToObservations[ElementID(1, 0)].insert(ElementID(99, 0));  // no such observation
  map.mKeyframeToObservations[ElementID(7, 0)].insert(ElementID(1, 0));   // no such keyframe
  map.mMapPoints.erase(ElementID(3, 0));                                  // observed point gone
  // Dangling entries are skipped instead of failing the check.
  EXPECT_TRUE(verifyMap(map, 1e-4));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
