/*
 * Checks the patch matcher against two rendered keyframes whose map points have known true
 * positions. The suite builds the camera, scene and ground-truth map once, and every test reads
 * keyframes 1 and 2 and the points keyframe 1 saw first. Found positions are checked in three
 * ways: against the true projection into keyframe 2, by triangulating them back to their depth, or
 * by forcing failure cases. Those cases are image borders, points behind the camera, an undefined
 * warp, missing pyramids or camera, and points whose observations are unusable. Tests that modify
 * anything work on copies, so the shared map stays as built.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "OKAVision/Feature/FastCornerDetector.h"
#include "RIRERI/SLAM/Mapper/MapPointMatcher.h"
#include "RIRERI/SLAM/Mapper/Triangulation.h"
#include "support/SLAMScene.h"
#include "support/Trajectory.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::SE3d;

// Two rendered keyframes of the desk scene, 320 x 240 with the test camera's lens distortion,
// webcam effects, a sideways step of 6 cm and a turn between them.
class MapPointMatcherTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the costly rendering and map building are shared by every
  // test below.
  static void SetUpTestSuite() {
    sCamera = std::make_unique<OKAVision::CameraD>(okaapi_test::LensCamera(320, 240, 300.0));
    sScene = std::make_unique<okaapi_test::TexturedScene>(okaapi_test::MakeSLAMDeskScene(3));
    const okaapi_test::CameraSimulator simulator(*sCamera);
    const std::vector<SE3d> poses = {
        okaapi_test::LookAt(Eigen::Vector3d(0.0, -0.08, -0.40), Eigen::Vector3d(0.0, 0.0, 0.0)),
        okaapi_test::LookAt(Eigen::Vector3d(0.06, -0.05, -0.38), Eigen::Vector3d(0.01, 0.01, 0.0))};
    // The views vector must exist before the call, because its raw pointer is passed into
    // BuildGroundTruthMap.
    sViews = std::make_unique<std::vector<okaapi_test::GroundTruthKeyframeView>>();
    sMap = okaapi_test::BuildGroundTruthMap(simulator, *sScene, poses,
                                            okaapi_test::TypicalCameraEffects(5),
                                            okaapi_test::GroundTruthMapOptions(), sViews.get());
  }
  // Releases the shared objects in the reverse order of their creation, the map first.
  static void TearDownTestSuite() {
    sMap.reset();
    sViews.reset();
    sScene.reset();
    sCamera.reset();
  }

  // at() throws if the keyframe is missing, so a wrong id fails the test instead of reading an
  // empty keyframe.
  const Keyframe& keyframe(int id) const { return sMap->mKeyframes.at(ElementID(id, 0)); }

  // Points first seen by keyframe `referenceID`.
  std::vector<const MapPoint*> pointsOf(int referenceID) const {
    std::vector<const MapPoint*> points;
    for (const auto& entry : sMap->mMapPoints) {
      if (entry.second.mReferenceKeyframeID == ElementID(referenceID, 0)) points.push_back(&entry.second);
    }
    return points;
  }

  static std::unique_ptr<OKAVision::CameraD> sCamera;
  static std::unique_ptr<okaapi_test::TexturedScene> sScene;
  static std::unique_ptr<std::vector<okaapi_test::GroundTruthKeyframeView>> sViews;
  static std::shared_ptr<Map> sMap;
};

std::unique_ptr<OKAVision::CameraD> MapPointMatcherTest::sCamera;
std::unique_ptr<okaapi_test::TexturedScene> MapPointMatcherTest::sScene;
std::unique_ptr<std::vector<okaapi_test::GroundTruthKeyframeView>> MapPointMatcherTest::sViews;
std::shared_ptr<Map> MapPointMatcherTest::sMap;

TEST_F(MapPointMatcherTest, MapPointsAreFoundWhereTheyProject) {
  ASSERT_NE(sMap, nullptr);
  MapPointMatcher matcher(sCamera.get());
  const Keyframe& searched = keyframe(2);
  const Keyframe& reference = keyframe(1);
  int tried = 0;
  int found = 0;
  int accurate = 0;
  for (const MapPoint* point : pointsOf(1)) {
    Eigen::Vector2d truth;
    // Skips points that the camera model cannot project into the searched keyframe.
    if (!sCamera->project(searched.mPoseWorldToCamera.transform(point->mPos), truth)) continue;
    // Keeps only true projections at least 10 px inside the 320 x 240 image, so border failures do
    // not count against the matcher.
    if (truth.x() < 10 || truth.y() < 10 || truth.x() > 309 || truth.y() > 229) continue;
    const MapPointObservation& observation = sMap->mMapPointObservations.at(point->mReferenceObservationID);
    ++tried;
    const PatchMatch match =
        matcher.searchMapPoint(searched, reference, point->mPos, observation.mPosInImage, 0.7);
    // A failed search reports a score of zero or less and leaves the reference keyframe id
    // invalid.
    if (match.mScore <= 0.0) {
      EXPECT_FALSE(match.mReferenceKeyframeID.isValid());
      continue;
    }
    ++found;
    EXPECT_GT(match.mScore, 0.7);
    EXPECT_EQ(match.mReferenceKeyframeID, reference.mID);
    EXPECT_EQ(match.mSearchedKeyframeID, searched.mID);
    // searchMapPoint leaves the map point id unset; searchMapPoints, tested below, fills it in.
    EXPECT_FALSE(match.mMapPointID.isValid());
    EXPECT_EQ(match.mReferencePos, observation.mPosInImage);
    // The found position lies on whole pixels.
    EXPECT_EQ(match.mFoundPos.x(), std::round(match.mFoundPos.x()));
    if ((match.mFoundPos - truth).norm() <= 1.5) ++accurate;
  }
  std::printf("tried %d, found %d, within 1.5 px %d\n", tried, found, accurate);
  // With at least 61 tried, the ratio checks below are meaningful: for 61 tried, found must reach
  // 55.
  ASSERT_GT(tried, 60);
  EXPECT_GT(found, 0.9 * tried) << found << " of " << tried;
  // Whole-pixel results; a few corners on soft texture or edges can slide a few pixels.
  EXPECT_GT(accurate, 0.9 * found) << accurate << " of " << found;
}

// Unlike the first test, no border filter is applied, so every point of keyframe 1 is searched.
TEST_F(MapPointMatcherTest, MatchedPointsTriangulateWithinTwoPercentOfTheirDepth) {
  MapPointMatcher matcher(sCamera.get());
  const Keyframe& searched = keyframe(2);
  const Keyframe& reference = keyframe(1);
  const TriangulationSettings settings;
  int matched = 0;
  int triangulated = 0;
  int withinTwoPercent = 0;
  for (const MapPoint* point : pointsOf(1)) {
    const MapPointObservation& observation = sMap->mMapPointObservations.at(point->mReferenceObservationID);
    const PatchMatch match =
        matcher.searchMapPoint(searched, reference, point->mPos, observation.mPosInImage, 0.7);
    if (match.mScore <= 0.0) continue;
    ++matched;
    Eigen::Vector3d triangulatedPoint;
    // Both matched pixels are unprojected into camera rays before triangulation, so lens
    // distortion is removed first.
    if (!triangulate(settings, reference.mPoseWorldToCamera, sCamera->unproject(match.mReferencePos),
                     searched.mPoseWorldToCamera, sCamera->unproject(match.mFoundPos), true,
                     triangulatedPoint)) {
      continue;
    }
    ++triangulated;
    // Depth is z in the reference camera. For a point about 0.4 m away, as in this scene, 2 % is
    // about 8 mm.
    const double trueDepth = reference.mPoseWorldToCamera.transform(point->mPos).z();
    const double depth = reference.mPoseWorldToCamera.transform(triangulatedPoint).z();
    if (std::abs(depth - trueDepth) <= 0.02 * trueDepth) ++withinTwoPercent;
  }
  std::printf("matched %d, triangulated %d, within 2 %% of depth %d\n", matched, triangulated,
              withinTwoPercent);
  ASSERT_GT(matched, 60);
  EXPECT_GT(triangulated, 0.9 * matched);
  // The few matches that slid along soft texture (see above) are the ones off by more.
  EXPECT_GT(withinTwoPercent, 0.9 * triangulated) << withinTwoPercent << " of " << triangulated;
}

// Here the search gets only the reference pixel and the true depth, not the 3D point. The margin
// is widened to 16 px and the pass ratio lowered to 0.85.
TEST_F(MapPointMatcherTest, RawCornersAtTheirDepthAreFoundThroughBothLevels) {
  MapPointMatcher matcher(sCamera.get());
  const Keyframe& searched = keyframe(2);
  const Keyframe& reference = keyframe(1);
  int tried = 0;
  int accurate = 0;
  for (const MapPoint* point : pointsOf(1)) {
    const MapPointObservation& observation = sMap->mMapPointObservations.at(point->mReferenceObservationID);
    const double depth = reference.mPoseWorldToCamera.transform(point->mPos).z();
    Eigen::Vector2d truth;
    if (!sCamera->project(searched.mPoseWorldToCamera.transform(point->mPos), truth)) continue;
    if (truth.x() < 16 || truth.y() < 16 || truth.x() > 303 || truth.y() > 223) continue;
    ++tried;
    const PatchMatch match =
        matcher.searchRawCornerFast(searched, reference, observation.mPosInImage, depth, 0.7);
    if (match.mScore > 0.0 && (match.mFoundPos - truth).norm() <= 1.5) ++accurate;
  }
  std::printf("raw corners tried %d, found within 1.5 px %d\n", tried, accurate);
  ASSERT_GT(tried, 60);
  EXPECT_GT(accurate, 0.85 * tried) << accurate << " of " << tried;
}

TEST_F(MapPointMatcherTest, BordersScoresAndDegenerateWarpsFail) {
  MapPointMatcher matcher(sCamera.get());
  const Keyframe& searched = keyframe(2);
  const Keyframe& reference = keyframe(1);
  // A point found once, searched again with its own score as the minimum: not above it.
  const MapPoint* chosen = nullptr;
  // Holds the last match tried; after the loop, if a point was chosen, it is that point's
  // successful match.
  PatchMatch first;
  for (const MapPoint* point : pointsOf(1)) {
    const auto& observation = sMap->mMapPointObservations.at(point->mReferenceObservationID);
    first = matcher.searchMapPoint(searched, reference, point->mPos, observation.mPosInImage, 0.7);
    if (first.mScore > 0.0) {
      chosen = point;
      break;
    }
  }
  ASSERT_NE(chosen, nullptr);
  const Eigen::Vector2d referencePos =
      sMap->mMapPointObservations.at(chosen->mReferenceObservationID).mPosInImage;
  // Repeating the same search gives the same score, so a zero here shows the score must be
  // strictly above the minimum.
  EXPECT_EQ(matcher.searchMapPoint(searched, reference, chosen->mPos, referencePos, first.mScore).mScore, 0.0);

  // Projections 7.6 pixels from the left border fail without patch work; a point behind the
  // searched camera fails.
  const SE3d& toCamera = searched.mPoseWorldToCamera;
  const Eigen::Vector2d nearBorder = sCamera->unproject(Eigen::Vector2d(7.4, 120.0));
  // Scaling the ray (x, y, 1) by 0.4 places the point 0.4 m in front of the searched camera; the
  // inverse pose then takes it to world coordinates.
  const Eigen::Vector3d borderPoint = toCamera.inverse().transform(0.4 * Eigen::Vector3d(nearBorder.x(), nearBorder.y(), 1.0));
  EXPECT_EQ(matcher.searchMapPoint(searched, reference, borderPoint, referencePos, 0.0).mScore, 0.0);
  // In the searched camera's frame the point has z = -0.4, so it lies behind the camera.
  const Eigen::Vector3d behind = toCamera.inverse().transform(Eigen::Vector3d(0.0, 0.0, -0.4));
  EXPECT_EQ(matcher.searchMapPoint(searched, reference, behind, referencePos, 0.0).mScore, 0.0);

  // A point straight ahead of the reference centre along world z: the direction to the centre
  // has a zero first coordinate, so the patch plane's axis is undefined and the warp refused.
  Keyframe straight = reference;
  // The copied reference looks straight along world z from (0, -0.05, -0.4), so the point at (0,
  // -0.05, 0) lies exactly on its optical axis.
  straight.setPose(okaapi_test::LookAt(Eigen::Vector3d(0.0, -0.05, -0.4), Eigen::Vector3d(0.0, -0.05, 0.0)));
  const Eigen::Vector3d ahead(0.0, -0.05, 0.0);
  Eigen::Matrix2d warp;
  EXPECT_FALSE(matcher.computeAffineWarp(ahead, searched, straight, warp));
  EXPECT_EQ(matcher.searchMapPoint(searched, straight, ahead, Eigen::Vector2d(160, 120), 0.0).mScore, 0.0);
  // The chosen point's real geometry gives a valid, finite warp, so the refusal above comes from
  // the geometry alone.
  EXPECT_TRUE(matcher.computeAffineWarp(chosen->mPos, searched, reference, warp));
  EXPECT_TRUE(warp.allFinite());

  // Keyframes without pyramids, and a matcher without a camera.
  Keyframe bare = searched;
  // Only the copy loses its pyramid; the shared keyframe is unchanged.
  bare.mImagePyramid.reset();
  EXPECT_EQ(matcher.searchMapPoint(bare, reference, chosen->mPos, referencePos, 0.0).mScore, 0.0);
  EXPECT_EQ(matcher.searchRawCornerFast(bare, reference, referencePos, 0.4, 0.0).mScore, 0.0);
  // A matcher built with no camera must fail both searches instead of projecting.
  MapPointMatcher blind(nullptr);
  EXPECT_EQ(blind.searchMapPoint(searched, reference, chosen->mPos, referencePos, 0.0).mScore, 0.0);
  EXPECT_EQ(blind.searchRawCornerFast(searched, reference, referencePos, 0.4, 0.0).mScore, 0.0);
}

TEST_F(MapPointMatcherTest, SearchMapPointsSkipsPointsWithoutUsableObservations) {
  MapPointMatcher matcher(sCamera.get());
  Map map(0, "copy");
  // Works on a copy, because this test erases keyframes and adds points.
  map = *sMap;
  IDSet ids;
  for (const MapPoint* point : pointsOf(1)) ids.insert(point->mID);
  // Kept as a copy, because the erase loop below may remove keyframe 2 from the map and invalidate
  // a reference into it.
  const Keyframe searched = map.mKeyframes.at(ElementID(2, 0));  // a copy: keyframes are erased below
  const std::vector<PatchMatch> all = matcher.searchMapPoints(map, ids, searched);
  ASSERT_GT(all.size(), 30u);
  for (const PatchMatch& match : all) {
    EXPECT_TRUE(ids.count(match.mMapPointID) == 1);
    EXPECT_GT(match.mScore, 0.7);
  }
  // Unknown ids, points without observations and points whose observing keyframe is gone.
  IDSet odd = {ElementID(999999, 0)};
  // The new point has no observations at all.
  const ElementID lonely = map.addMapPoint(Eigen::Vector3d(0, 0, 0), false);
  odd.insert(lonely);
  // operator[] inserts an empty observation set for the point.
  map.mMapPointToKeyframeObservations[lonely];  // an empty entry
  const ElementID orphan = all.front().mMapPointID;
  odd.insert(orphan);
  // Erases every keyframe that observed this point, possibly including keyframe 2, so none of its
  // observations has a keyframe left.
  for (const auto& entry : map.mMapPointToKeyframeObservations.at(orphan)) map.mKeyframes.erase(entry.first);
  // An unknown id, an empty observation set and vanished keyframes each give no match, and none of
  // them throws.
  EXPECT_TRUE(matcher.searchMapPoints(map, odd, searched).empty());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
