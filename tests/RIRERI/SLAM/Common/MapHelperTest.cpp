/*
 * Exercises MapHelper's queries over a Map. findNeighborKeyframes filters keyframes by viewing
 * angle and a strict distance limit and sorts them nearest first. findNeighborMapPoints collects
 * the distinct points seen by given keyframes up to a maximum. extractTrackDataFromMap gathers
 * points from neighbouring keyframes into TrackData, copying each point's reference position, pose
 * and pyramid while holding a GuardedMaps view that it then releases.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <mutex>

#include "RIRERI/SLAM/Common/MapHelper.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3d;

// World-to-camera pose of a camera at `centre` turned by `yaw` about the world y axis.
SE3d cameraAt(const Eigen::Vector3d& centre, double yaw) {
  // This rotation maps camera axes into world axes. Its transpose is the world-to-camera rotation,
  // and the translation -R^T c moves centre to the camera origin; for example, centre (0.4, 0, 0)
  // with yaw 0 gives translation (-0.4, 0, 0).
  const Eigen::Matrix3d cameraToWorld = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitY()).toRotationMatrix();
  return SE3d(Eigen::Matrix3d(cameraToWorld.transpose()), -(cameraToWorld.transpose() * centre));
}

std::shared_ptr<OKAVision::GrayImagePyramid> pyramid() {
  OKAVision::GrayImage image(32, 32, OKAVision::PixelGray8{{9}});
  auto levels = std::make_shared<OKAVision::GrayImagePyramid>(4, 0.5);
  levels->build(image, false, 5, 1.0, false);
  return levels;
}

TEST(MapHelperTest, NeighbourKeyframesByDirectionAndStrictDistanceNearestFirst) {
  Map map(0, "");
  const double pi = 3.141592653589793;
  const ElementID far = map.addKeyframe(cameraAt(Eigen::Vector3d(0.4, 0, 0), 0.0), nullptr);
  const ElementID opposite = map.addKeyframe(cameraAt(Eigen::Vector3d(0, 0.1, 0), pi), nullptr);
  const ElementID atLimit = map.addKeyframe(cameraAt(Eigen::Vector3d(0.5, 0, 0), 0.0), nullptr);
  const ElementID turned = map.addKeyframe(cameraAt(Eigen::Vector3d(0.05, 0, 0), pi / 2), nullptr);
  const ElementID slightlyTurned = map.addKeyframe(cameraAt(Eigen::Vector3d(0, 0, 0.2), 0.5), nullptr);
  const std::vector<ElementID> found =
      MapHelper::findNeighborKeyframes(map, cameraAt(Eigen::Vector3d::Zero(), 0.0), 45.0, 0.5);
  // The order follows distance: opposite at 0.1 m, slightlyTurned at 0.2 m, far at 0.4 m. atLimit,
  // at exactly 0.5 m, fails the strict distance test, and turned, at 90 degrees, exceeds the
  // 45-degree limit.
  EXPECT_EQ(found, (std::vector<ElementID>{opposite, slightlyTurned, far}));
  (void)atLimit;
  (void)turned;
  EXPECT_TRUE(MapHelper::findNeighborKeyframes(Map(0, ""), SE3d(), 90.0, 1.0).empty());
}

TEST(MapHelperTest, NeighbourMapPointsStopAtTheMaximum) {
  Map map(0, "");
  const ElementID k1 = map.addKeyframe(SE3d(), nullptr);
  const ElementID k2 = map.addKeyframe(SE3d(), nullptr);
  for (int i = 0; i < 5; ++i) {
    const ElementID p = map.addMapPoint(Eigen::Vector3d(0, 0, 1 + i), false);
    map.addMapPointObservation(k1, p, Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero());
    map.addMapPointObservation(k2, p, Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero());
  }
  // All five points are seen by both keyframes, so a cap of 3 truncates. Asking for both keyframes
  // with a large cap returns each point once rather than ten entries.
  EXPECT_EQ(MapHelper::findNeighborMapPoints(map, {k1}, 3).size(), 3u);
  EXPECT_EQ(MapHelper::findNeighborMapPoints(map, {k1, k2}, 100).size(), 5u) << "no doubles";
  EXPECT_TRUE(MapHelper::findNeighborMapPoints(map, {}, 3).empty());
  EXPECT_TRUE(MapHelper::findNeighborMapPoints(map, {ElementID(9, 0)}, 3).empty());
  EXPECT_TRUE(MapHelper::findNeighborMapPoints(Map(0, ""), {k1}, 3).empty());
}

TEST(MapHelperTest, TrackDataCopiesReferencesAndSkipsMissingOnes) {
  Map map(0, "");
  const auto levels = pyramid();
  const SE3d pose1 = cameraAt(Eigen::Vector3d(0, 0, -1), 0.0);
  const ElementID k1 = map.addKeyframe(pose1, levels);
  const ElementID k2 = map.addKeyframe(cameraAt(Eigen::Vector3d(0.1, 0, -1), 0.0), nullptr);
  const ElementID good = map.addMapPoint(Eigen::Vector3d(0.1, 0, 0), true);
  const ElementID o1 = map.addMapPointObservation(k1, good, Eigen::Vector2d(11, 12), Eigen::Vector2d::Zero());
  map.mMapPoints.at(good).mReferenceKeyframeID = k1;
  map.mMapPoints.at(good).mReferenceObservationID = o1;
  // A point whose reference keyframe is gone, and one whose reference observation is gone.
  const ElementID lostKeyframe = map.addMapPoint(Eigen::Vector3d(0.2, 0, 0), false);
  map.addMapPointObservation(k2, lostKeyframe, Eigen::Vector2d(1, 2), Eigen::Vector2d::Zero());
  map.mMapPoints.at(lostKeyframe).mReferenceKeyframeID = ElementID(42, 0);
  const ElementID lostObservation = map.addMapPoint(Eigen::Vector3d(0.3, 0, 0), false);
  map.addMapPointObservation(k1, lostObservation, Eigen::Vector2d(3, 4), Eigen::Vector2d::Zero());
  map.mMapPoints.at(lostObservation).mReferenceKeyframeID = k1;
  map.mMapPoints.at(lostObservation).mReferenceObservationID = ElementID(77, 0);
  // An index entry naming a point that is not in the map.
  map.mKeyframeToMapPoints[k1].insert(ElementID(99, 0));

  GuardedMaps maps;
  // maps.lock() passes a temporary View, so the mutex is held only for this call; the tryLock at
  // the end confirms it is released afterwards.
  const TrackData data = MapHelper::extractTrackDataFromMap(maps.lock(), map, pose1, 90.0, 5.0, 500);
  // Three entries: the index entry naming a point absent from mMapPoints is skipped, while both
  // points with lost references stay in.
  ASSERT_EQ(data.size(), 3u);
  const TrackPoint& g = data.at(good);
  EXPECT_EQ(g.mMapPoint.mPos, Eigen::Vector3d(0.1, 0, 0));
  EXPECT_TRUE(g.mMapPoint.mFixed);
  EXPECT_EQ(g.mReferencePos, Eigen::Vector2d(11, 12));
  EXPECT_EQ(g.mReferencePyramid, levels);
  EXPECT_TRUE(g.mReferencePose.matrix().isApprox(pose1.matrix()));
  EXPECT_TRUE(g.mHasReference);
  EXPECT_FALSE(data.at(lostKeyframe).mHasReference);
  EXPECT_FALSE(data.at(lostObservation).mHasReference);
  // With no reference keyframe, the pose stays identity, the pyramid stays null and the position
  // stays zero. With only the observation missing, the keyframe's pyramid is still copied but the
  // position stays zero.
  const TrackPoint& k = data.at(lostKeyframe);
  EXPECT_EQ(k.mReferencePyramid, nullptr);
  EXPECT_TRUE(k.mReferencePose.matrix().isIdentity());
  EXPECT_EQ(k.mReferencePos, Eigen::Vector2d::Zero());
  const TrackPoint& o = data.at(lostObservation);
  EXPECT_EQ(o.mReferencePyramid, levels);
  EXPECT_EQ(o.mReferencePos, Eigen::Vector2d::Zero());
  EXPECT_TRUE(maps.tryLock().has_value()) << "the lock is released";
}

TEST(MapHelperTest, TrackDataCapIsTestedBetweenKeyframes) {
  Map map(0, "");
  const ElementID k1 = map.addKeyframe(cameraAt(Eigen::Vector3d(0, 0, -1), 0.0), nullptr);
  const ElementID k2 = map.addKeyframe(cameraAt(Eigen::Vector3d(0.1, 0, -1), 0.0), nullptr);
  const ElementID k3 = map.addKeyframe(cameraAt(Eigen::Vector3d(0.2, 0, -1), 0.0), nullptr);
  for (const ElementID& k : {k1, k2, k3}) {
    for (int i = 0; i < 4; ++i) {
      const ElementID p = map.addMapPoint(Eigen::Vector3d(i, 0, 0), false);
      map.addMapPointObservation(k, p, Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero());
    }
  }
  GuardedMaps maps;
  const SE3d query = cameraAt(Eigen::Vector3d(0, 0, -1), 0.0);
  // Each keyframe adds four distinct points, and the cap is checked only after a whole keyframe,
  // stopping once the size exceeds it. Cap 5 gives 4 then 8, cap 3 stops at 4, and cap 8 reaches
  // 12. A distance limit of 0.15 drops k3, which sits 0.2 m away, leaving 8.
  EXPECT_EQ(MapHelper::extractTrackDataFromMap(maps.lock(), map, query, 90.0, 5.0, 5).size(), 8u);
  EXPECT_EQ(MapHelper::extractTrackDataFromMap(maps.lock(), map, query, 90.0, 5.0, 3).size(), 4u);
  EXPECT_EQ(MapHelper::extractTrackDataFromMap(maps.lock(), map, query, 90.0, 5.0, 8).size(), 12u);
  EXPECT_EQ(MapHelper::extractTrackDataFromMap(maps.lock(), map, query, 90.0, 0.15, 100).size(), 8u);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
