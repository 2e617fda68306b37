/*
 * Covers Map and Keyframe basics. Each id kind counts up from 1 on its own and carries the map's
 * key, and adding elements leaves mVersion unchanged. A keyframe keeps its pose together with the
 * inverse and loses its keypoints on copy but not on move. One observation call updates three
 * indexes, and copy assignment duplicates the map while sharing image pyramids.
 */
#include <gtest/gtest.h>

#include "RIRERI/SLAM/Common/Map.h"
#include "support/MapTargetAuthoring.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

std::shared_ptr<OKAVision::GrayImagePyramid> pyramid() {
  OKAVision::GrayImage image(40, 40, OKAVision::PixelGray8{{7}});
  auto levels = std::make_shared<OKAVision::GrayImagePyramid>(4, 0.5);
  levels->build(image, false, 5, 1.0, false);
  return levels;
}

OKAVision::SE3d somePose() {
  return OKAVision::SE3d(Eigen::Quaterniond(Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY())),
                         Eigen::Vector3d(0.1, -0.2, 0.7));
}

TEST(MapTest, NewMapIsEmptyActiveAndCountsEachKindFromOne) {
  Map map(0, "m");
  EXPECT_TRUE(map.mActive.load());
  EXPECT_EQ(map.mName, "m");
  EXPECT_EQ(map.mVersion.load(), 0u);
  EXPECT_EQ(map.mLastKeyframeID, ElementID(0, 0));
  EXPECT_EQ(map.mLastMapPointID, ElementID(0, 0));
  EXPECT_EQ(map.mLastMapPointObservationID, ElementID(0, 0));

  const ElementID k1 = map.addKeyframe(somePose(), pyramid());
  const ElementID p1 = map.addMapPoint(Eigen::Vector3d(1, 2, 3), true);
  const ElementID p2 = map.addMapPoint(Eigen::Vector3d(4, 5, 6), false);
  const ElementID o1 = map.addMapPointObservation(k1, p2, Eigen::Vector2d(1, 1), Eigen::Vector2d(0, 0));
  // Keyframes, map points and observations keep separate counters, so k1, p1 and o1 all get id 1,
  // while the second map point gets 2.
  EXPECT_EQ(k1, ElementID(1, 0));
  EXPECT_EQ(p1, ElementID(1, 0));
  EXPECT_EQ(p2, ElementID(2, 0));
  EXPECT_EQ(o1, ElementID(1, 0));
  EXPECT_EQ(map.addKeyframe(somePose(), pyramid()), ElementID(2, 0));
  EXPECT_EQ(map.mVersion.load(), 0u) << "adding does not change the version";

  const MapPoint& point = map.mMapPoints.at(p1);
  EXPECT_TRUE(point.mFixed);
  EXPECT_FALSE(point.mAuxFlag);
  EXPECT_FALSE(point.mReferenceKeyframeID.isValid());
  EXPECT_FALSE(point.mReferenceObservationID.isValid());

  Map keyed(3, "");
  // A map constructed with key 3 stamps that key on the ids it hands out.
  EXPECT_EQ(keyed.addMapPoint(Eigen::Vector3d::Zero(), false), ElementID(1, 3));
}

TEST(MapTest, KeyframeKeepsItsInversePoseAndCopiesWithoutKeypoints) {
  Map map(0, "");
  const ElementID id = map.addKeyframe(somePose(), pyramid());
  Keyframe& keyframe = map.mKeyframes.at(id);
  // The product being identity shows mPoseCameraToWorld is stored as the inverse of
  // mPoseWorldToCamera, and setPose keeps that relation below.
  const Eigen::Matrix4d product = keyframe.mPoseWorldToCamera.matrix() * keyframe.mPoseCameraToWorld.matrix();
  EXPECT_TRUE(product.isIdentity(1e-12));
  keyframe.mKeypoints.resize(3);

  const Keyframe copy = keyframe;
  EXPECT_EQ(copy.mID, id);
  // Copy construction leaves mKeypoints empty although the source held three, and it shares the
  // pyramid pointer. A move, by contrast, keeps the keypoints.
  EXPECT_TRUE(copy.mKeypoints.empty());
  EXPECT_EQ(copy.mImagePyramid.get(), keyframe.mImagePyramid.get());

  Keyframe moved = Keyframe(keyframe);
  moved.mKeypoints.resize(2);
  Keyframe target = std::move(moved);
  EXPECT_EQ(target.mKeypoints.size(), 2u);

  const OKAVision::SE3d other(Eigen::Quaterniond(0.0, 0.0, 0.6, 0.8), Eigen::Vector3d(3, 2, 1));
  target.setPose(other);
  EXPECT_TRUE((target.mPoseWorldToCamera.matrix() * target.mPoseCameraToWorld.matrix()).isIdentity(1e-12));

  const Keyframe defaults;
  EXPECT_FALSE(defaults.mID.isValid());
  // Eigen orders quaternion coefficients as x, y, z, w, so (0, 0, 0, 1) is the identity rotation.
  EXPECT_EQ(defaults.mPoseWorldToCamera.mRotation.coeffs(), Eigen::Vector4d(0, 0, 0, 1));
  EXPECT_EQ(defaults.mImagePyramid, nullptr);
}

TEST(MapTest, ObservationsFillTheThreeIndexesAndKeepTheFirstPerKeyframe) {
  Map map(0, "");
  const ElementID k = map.addKeyframe(somePose(), pyramid());
  const ElementID p = map.addMapPoint(Eigen::Vector3d::Zero(), false);
  const ElementID first = map.addMapPointObservation(k, p, Eigen::Vector2d(1, 2), Eigen::Vector2d(3, 4));
  const ElementID second = map.addMapPointObservation(k, p, Eigen::Vector2d(5, 6), Eigen::Vector2d(7, 8));

  const MapPointObservation& o = map.mMapPointObservations.at(first);
  EXPECT_EQ(o.mMapPointID, p);
  EXPECT_EQ(o.mKeyframeID, k);
  EXPECT_EQ(o.mPosInImage, Eigen::Vector2d(1, 2));
  EXPECT_EQ(o.mPosInCam, Eigen::Vector2d(3, 4));
  EXPECT_FALSE(o.mConstant);
  EXPECT_TRUE(o.mDescriptors.empty());

  // The second observation of the same point from the same keyframe is listed in
  // mKeyframeToObservations, but mMapPointToKeyframeObservations keeps only the first.
  EXPECT_EQ(map.mMapPointToKeyframeObservations.at(p).size(), 1u);
  EXPECT_EQ(map.mMapPointToKeyframeObservations.at(p).at(k), first);
  EXPECT_EQ(map.mKeyframeToObservations.at(k), (IDSet{first, second}));
  EXPECT_EQ(map.mKeyframeToMapPoints.at(k), (IDSet{p}));
}

TEST(MapTest, AssignmentIntoANewMapCopiesEverythingAndSharesPyramids) {
  const std::shared_ptr<Map> source = okaapi_test::SampleMap(5);
  // mActive is atomic; setting it false on the source shows that assignment carries the flag over
  // too.
  source->mActive.store(false);
  Map copy(0, "");
  copy = *source;
  okaapi_test::ExpectSameMap(copy, *source);
  EXPECT_FALSE(copy.mActive.load());
  for (const auto& [id, keyframe] : source->mKeyframes) {
    const Keyframe& copied = copy.mKeyframes.at(id);
    EXPECT_EQ(copied.mImagePyramid.get(), keyframe.mImagePyramid.get());
    EXPECT_NE(copied.mKeypoints.data(), keyframe.mKeypoints.data());
  }
  EXPECT_GE(copy.mKeyframeToObservations.bucket_count(), 8u);

  // The copy is independent: growing it leaves the source alone.
  copy.addMapPoint(Eigen::Vector3d::Ones(), false);
  EXPECT_EQ(copy.mMapPoints.size(), source->mMapPoints.size() + 1);

  // Self-assignment must leave the map intact, so the size stays one above the source's.
  copy = copy;  // self-assignment keeps the map
  EXPECT_EQ(copy.mMapPoints.size(), source->mMapPoints.size() + 1);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
