/*
 * Tests KeyframeCreator on a textured desk scene rendered from four camera poses. The fixture
 * stores the poses once per suite and renders each view's image pyramid and depth image only the
 * first time a test asks for it. The first keyframe is built from known target points and becomes
 * the map's fixed points. Later keyframes come from a tracking result that marks every unoccluded
 * point as an inlier, and the rendered depth is the truth that new triangulated points are checked
 * against. Further tests cover rejected inputs, the median depth used for the corner search and
 * which keyframes take part in new points.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "RIRERI/SLAM/Mapper/KeyframeCreator.h"
#include "RIRERI/SLAM/Mapper/MapVerification.h"
#include "support/SLAMMappingSequence.h"
#include "support/SLAMScene.h"
#include "support/Trajectory.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::SE3d;

constexpr double kPi = 3.14159265358979323846;

// One camera pose and its rendering; the pyramid stays null until View renders it, and that null
// check is how View knows a view is not yet rendered.
struct RenderedView {
  SE3d pose;
  std::shared_ptr<OKAVision::GrayImagePyramid> pyramid;
  OKAVision::Image<OKAVision::PixelGrayF> depth;
};

// The desk scene seen by the 320 x 240 test camera with lens distortion and webcam effects from
// 0.9 m (near the depth the creator assumes for its corner search) and from a second pose
// orbiting the target by 6 degrees (9.4 cm sideways); two more views 0.1 and 0.2 m behind the
// first.
class KeyframeCreatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sCamera = std::make_shared<OKAVision::CameraD>(okaapi_test::LensCamera(320, 240, 300.0));
    sScene = std::make_unique<okaapi_test::TexturedScene>(okaapi_test::MakeSLAMDeskScene(3));
    // Six degrees is about 0.105 rad. The second camera stays 0.9 m from the target in the x-z
    // plane, so only the viewing angle changes, not the distance.
    const double orbit = 6.0 * kPi / 180.0;
    const std::vector<SE3d> poses = {
        okaapi_test::LookAt(Eigen::Vector3d(0.0, -0.1, -0.9), Eigen::Vector3d(0.0, 0.0, 0.0)),
        okaapi_test::LookAt(Eigen::Vector3d(0.9 * std::sin(orbit), -0.1, -0.9 * std::cos(orbit)),
                            Eigen::Vector3d(0.0, 0.0, 0.0)),
        // Farther back behind the first view: 0.1 m and 0.2 m.
        okaapi_test::LookAt(Eigen::Vector3d(0.0, -0.1, -1.0), Eigen::Vector3d(0.0, 0.0, 0.0)),
        okaapi_test::LookAt(Eigen::Vector3d(0.0, -0.1, -1.1), Eigen::Vector3d(0.0, 0.0, 0.0))};
    // The vector must be sized and the poses stored before View(0) is called below, because View
    // indexes into it.
    sViews = std::make_unique<std::vector<RenderedView>>(poses.size());
    for (std::size_t i = 0; i < poses.size(); ++i) (*sViews)[i].pose = poses[i];
    // Building the known points needs view 0's finest image, so view 0 is always rendered during
    // suite setup. The other views are rendered only by the tests that use them.
    sKnownPoints = std::make_unique<std::vector<KnownPoint>>(okaapi_test::MakeTargetKnownPoints(
        *sCamera, View(0).pose, View(0).pyramid->getImage(0)));
  }
  // Frees the shared statics in the reverse order of their creation, so nothing outlives the
  // suite.
  static void TearDownTestSuite() {
    sKnownPoints.reset();
    sViews.reset();
    sScene.reset();
    sCamera.reset();
  }

  // View `index`, rendered on first use (each test process renders only what it needs).
  static const RenderedView& View(std::size_t index) {
    RenderedView& view = (*sViews)[index];
    // Renders on first use only: the pyramid and depth are filled together, so a non-null pyramid
    // means both are ready.
    if (!view.pyramid) {
      const okaapi_test::CameraSimulator simulator(*sCamera);
      view.pyramid = okaapi_test::MakeFramePyramid(simulator.render(
          *sScene, view.pose, okaapi_test::TypicalCameraEffects(5), static_cast<std::uint32_t>(index)));
      // The depth image comes from the same pose as the grey image. TruthResult uses it to leave
      // out occluded points, and the depth test uses it as the true depth.
      view.depth = simulator.renderer().renderDepth(*sScene, view.pose);
    }
    return view;
  }

  // The frame ID and the view share one index, so Frame(1) carries View(1)'s pyramid.
  static FrameData Frame(int index) {
    FrameData frame;
    frame.mFrameID = ElementID::Frame(index);
    frame.mImagePyramid = View(static_cast<std::size_t>(index)).pyramid;
    return frame;
  }

  // The tracker's result in view `index` as an exact tracker would give it: every map point
  // that the view sees unoccluded, found at its projection (+- 0.3 pixel), as an inlier.
  static TrackResult TruthResult(const Map& map, int index, unsigned seed) {
    // Seed and the 0.3 pixel spread go to the helper, so each test gets a repeatable set of noisy
    // inlier positions.
    const RenderedView& view = View(static_cast<std::size_t>(index));
    return okaapi_test::MakeTruthTrackResult(*sCamera, view.pose, view.depth, index, map, 0.3, seed);
  }

  // Statics shared by every test in the suite; they are held in pointers so they can be created in
  // SetUpTestSuite and released in TearDownTestSuite.
  static std::shared_ptr<OKAVision::CameraD> sCamera;
  static std::unique_ptr<okaapi_test::TexturedScene> sScene;
  static std::unique_ptr<std::vector<RenderedView>> sViews;
  static std::unique_ptr<std::vector<KnownPoint>> sKnownPoints;
};

std::shared_ptr<OKAVision::CameraD> KeyframeCreatorTest::sCamera;
std::unique_ptr<okaapi_test::TexturedScene> KeyframeCreatorTest::sScene;
std::unique_ptr<std::vector<RenderedView>> KeyframeCreatorTest::sViews;
std::unique_ptr<std::vector<KnownPoint>> KeyframeCreatorTest::sKnownPoints;

TEST_F(KeyframeCreatorTest, FirstKeyframeTakesTheKnownPointsAsFixedPoints) {
  GuardedMaps maps;
  KeyframeCreator creator(sCamera, &maps);
  Map map(0, "desk");
  // Guards the scene and helper: the counts checked below assume exactly 108 known points.
  ASSERT_EQ(sKnownPoints->size(), 108u);
  const ElementID id = creator.createAndAddFromKnownPoints(map, Frame(0), View(0).pose, *sKnownPoints);
  // The first keyframe created in an empty map gets ID 1, generation 0.
  ASSERT_EQ(id, ElementID(1, 0));
  const Keyframe& keyframe = map.mKeyframes.at(id);
  EXPECT_EQ(keyframe.mImagePyramid, View(0).pyramid);
  EXPECT_EQ(map.mMapPoints.size(), sKnownPoints->size());
  std::size_t corners = 0;
  std::size_t observationKeypoints = 0;
  // Each keypoint is either one of the known points, with corner value 1.0 and counted as an
  // observation, or a detected corner that must have descriptors.
  for (const Keypoint& keypoint : keyframe.mKeypoints) {
    if (keypoint.mIsObservation) {
      ++observationKeypoints;
      EXPECT_EQ(keypoint.mCornerValue, 1.0);
    } else {
      ++corners;
      EXPECT_FALSE(keypoint.mDescriptors.empty());
    }
  }
  EXPECT_GT(corners, 200u);
  EXPECT_EQ(observationKeypoints, sKnownPoints->size());
  for (const auto& [pointID, point] : map.mMapPoints) {
    EXPECT_TRUE(point.mFixed);
    EXPECT_EQ(point.mReferenceKeyframeID, id);
    const MapPointObservation& observation = map.mMapPointObservations.at(point.mReferenceObservationID);
    EXPECT_EQ(observation.mMapPointID, pointID);
    EXPECT_EQ(observation.mDescriptors.size(), 1u);
    Eigen::Vector2d pixel;
    // Observation positions are exact projections of the stored points, so they match the camera's
    // projection to 1e-9.
    ASSERT_TRUE(sCamera->project(keyframe.mPoseWorldToCamera.transform(point.mPos), pixel));
    EXPECT_LT((observation.mPosInImage - pixel).norm(), 1e-9);
  }
  // A tight tolerance fits here, since every observation is an exact projection.
  EXPECT_TRUE(verifyMap(map, 1e-4));
}

// The rounded projection must lie in the image: positions from -0.5 up to width - 0.5 count,
// rounding by floor so that -0.55 and -1.4 are out.
TEST_F(KeyframeCreatorTest, KnownPointsOutsideTheImageOrBehindTheCameraAreSkipped) {
  // An undistorted pinhole camera (fx = fy = 300, centre 160, 120), so a pixel can be turned back
  // into a 3-D point by hand.
  auto pinhole = std::make_shared<OKAVision::CameraD>();
  pinhole->setIntrinsics(320, 240, 300.0, 300.0, 160.0, 120.0);
  GuardedMaps maps;
  KeyframeCreator creator(pinhole, &maps);
  struct Case {
    double u;
    double v;
    double depth;
    bool kept;
  };
  // Example: u = -0.45 plus 0.5 gives 0.05, which floors to column 0 and is kept; u = -0.55 gives
  // -0.05, which floors to -1 and is dropped. The last case puts the point 1 m behind the camera.
  const Case cases[] = {
      {160.0, 120.0, 1.0, true},   {-0.45, 120.0, 1.0, true},   {-0.55, 120.0, 1.0, false},
      {-1.4, 120.0, 1.0, false},   {-1.5, 120.0, 1.0, false},   {319.45, 120.0, 1.0, true},
      {319.55, 120.0, 1.0, false}, {160.0, -0.45, 1.0, true},   {160.0, -0.55, 1.0, false},
      {160.0, 239.45, 1.0, true},  {160.0, 239.55, 1.0, false}, {160.0, 120.0, -1.0, false},
  };
  std::vector<KnownPoint> known;
  for (const Case& c : cases) {
    // Back-projects pixel (u, v) to the given depth: x = (u - 160) / 300 * depth. For example, u =
    // 319.45 at depth 1 gives x = 0.5315.
    known.push_back({Eigen::Vector3d((c.u - 160.0) / 300.0 * c.depth, (c.v - 120.0) / 300.0 * c.depth, c.depth), {}});
  }
  Map map(0, "m");
  // With the identity pose, world coordinates are camera coordinates, so each case's pixel is
  // exactly where the point projects.
  const ElementID id = creator.createAndAddFromKnownPoints(map, Frame(0), SE3d(), known);
  ASSERT_TRUE(id.isValid());
  std::size_t point = 0;
  for (std::size_t i = 0; i < known.size(); ++i) {
    bool found = false;
    // Exact equality works because kept known points keep their position unchanged as map points.
    for (const auto& entry : map.mMapPoints) found |= entry.second.mPos == known[i].mPosition;
    EXPECT_EQ(found, cases[i].kept) << "u " << cases[i].u << " v " << cases[i].v;
    point += found ? 1 : 0;
  }
  // No map points other than the kept known points are created.
  EXPECT_EQ(map.mMapPoints.size(), point);
}

TEST_F(KeyframeCreatorTest, FramesWithoutAUsablePyramidMakeNoKeyframe) {
  GuardedMaps maps;
  KeyframeCreator creator(sCamera, &maps);
  Map map(0, "m");
  FrameData noPyramid;
  EXPECT_FALSE(creator.createAndAddFromKnownPoints(map, noPyramid, SE3d(), *sKnownPoints).isValid());
  // A pyramid built with a single level is refused just like a frame that has no pyramid.
  auto oneLevel = std::make_shared<OKAVision::GrayImagePyramid>(1, 0.5);
  oneLevel->build(View(0).pyramid->getImage(0), false, 5, 1.0, false);
  FrameData single;
  single.mImagePyramid = oneLevel;
  EXPECT_FALSE(creator.createAndAddFromKnownPoints(map, single, SE3d(), *sKnownPoints).isValid());
  TrackResult result;
  EXPECT_FALSE(creator.createFromFrame(map, noPyramid, result));
  // Poses a keyframe cannot take.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Poses that are rejected: a zero quaternion, a NaN rotation and a NaN translation.
  const SE3d badPoses[] = {
      SE3d(Eigen::Quaterniond(0.0, 0.0, 0.0, 0.0), Eigen::Vector3d::Zero()),
      SE3d(Eigen::Quaterniond(nan, 0.0, 0.0, 0.0), Eigen::Vector3d::Zero()),
      SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.0, nan, 0.0))};
  for (const SE3d& pose : badPoses) {
    EXPECT_FALSE(creator.createAndAddFromKnownPoints(map, Frame(0), pose, *sKnownPoints).isValid());
    TrackResult bad;
    bad.mPose = pose;
    EXPECT_FALSE(creator.createFromFrame(map, Frame(0), bad));
  }
  // Failed calls leave the creator idle and the map untouched.
  EXPECT_FALSE(creator.isBusy());
  EXPECT_TRUE(map.mKeyframes.empty());
  EXPECT_TRUE(map.mMapPoints.empty());
  // A creator without a camera refuses both kinds of creation.
  KeyframeCreator noCamera(nullptr, &maps);
  EXPECT_FALSE(noCamera.createAndAddFromKnownPoints(map, Frame(0), SE3d(), *sKnownPoints).isValid());
  EXPECT_FALSE(noCamera.createFromFrame(map, Frame(0), result));
  EXPECT_TRUE(map.mKeyframes.empty());
}

TEST_F(KeyframeCreatorTest, AMapWithoutPointsGetsNoObservationsAndNoNewPoints) {
  GuardedMaps maps;
  KeyframeCreator creator(sCamera, &maps);
  Map map(0, "m");
  // An empty list of known points still makes a valid first keyframe, only one without map points.
  ASSERT_TRUE(creator.createAndAddFromKnownPoints(map, Frame(0), View(0).pose, {}).isValid());
  TrackResult result;
  result.mPose = View(1).pose;
  EXPECT_TRUE(creator.createFromFrame(map, Frame(1), result));
  EXPECT_EQ(map.mKeyframes.size(), 2u);
  // The second keyframe still gets detected corners, even though there is nothing to observe or
  // triangulate.
  EXPECT_FALSE(map.mKeyframes.at(ElementID(2, 0)).mKeypoints.empty());
  EXPECT_TRUE(map.mMapPoints.empty());
  EXPECT_TRUE(map.mMapPointObservations.empty());
  // The occupancy mask stays empty when no observations were added.
  EXPECT_TRUE(creator.occupancyMask().empty());
}

// The second keyframe: observations of the tracked points and new points triangulated with the
// first keyframe, each within 2 % of its true depth.
TEST_F(KeyframeCreatorTest, TrackedFrameBecomesAKeyframeWithNewPointsAtTheirDepth) {
  GuardedMaps maps;
  KeyframeCreator creator(sCamera, &maps);
  auto map = std::make_shared<Map>(0, "desk");
  ASSERT_TRUE(creator.createAndAddFromKnownPoints(*map, Frame(0), View(0).pose, *sKnownPoints).isValid());
  const std::size_t knownCount = map->mMapPoints.size();
  // View 1 is the orbiting pose, whose sideways baseline lets new points be triangulated against
  // keyframe 1.
  TrackResult result = TruthResult(*map, 1, 3);
  ASSERT_GT(result.mCorrespondences.size(), 100u);
  // A correspondence of a point this map does not hold is ignored.
  MapPointCorrespondence stranger = result.mCorrespondences.front();
  stranger.mMapPoint.mID = ElementID(999999, 0);
  result.mCorrespondences.push_back(stranger);

  ASSERT_TRUE(creator.createFromFrame(*map, Frame(1), result));
  EXPECT_FALSE(creator.isBusy());
  const ElementID second(2, 0);
  ASSERT_EQ(map->mKeyframes.count(second), 1u);
  // The keyframe takes the tracked pose exactly.
  EXPECT_EQ(map->mKeyframes.at(second).mPoseWorldToCamera.mTranslation, View(1).pose.mTranslation);

  // Observations of the tracked points (those far enough from the border to be described).
  const IDSet& seen = map->mKeyframeToMapPoints.at(second);
  std::size_t observedKnown = 0;
  for (const ElementID& id : seen) observedKnown += map->mMapPoints.at(id).mFixed ? 1 : 0;
  // The -1 leaves out the stranger correspondence added above. Points too near the border to be
  // described are lost, hence only more than 80 % are required.
  EXPECT_GT(observedKnown, 0.8 * (result.mCorrespondences.size() - 1));
  EXPECT_LE(observedKnown, result.mCorrespondences.size() - 1);
  EXPECT_FALSE(creator.occupancyMask().empty());
  // The mask is 160 wide, half of the 320-pixel image.
  EXPECT_EQ(creator.occupancyMask().width(), 160);

  // New points: not fixed, referenced by keyframe 2, observed in keyframes 2 and 1.
  const RenderedView& view = View(1);
  int newPoints = 0;
  int withinTwoPercent = 0;
  int onDepthEdges = 0;
  std::array<int, 3> perThirdOfWidth{};  // where the new points lie across the image
  for (const auto& [id, point] : map->mMapPoints) {
    if (point.mFixed) continue;
    ++newPoints;
    EXPECT_EQ(point.mReferenceKeyframeID, second);
    const IDMap<ElementID>& observers = map->mMapPointToKeyframeObservations.at(id);
    EXPECT_EQ(observers.size(), 2u);
    EXPECT_EQ(observers.count(ElementID(1, 0)), 1u);
    const MapPointObservation& reference = map->mMapPointObservations.at(point.mReferenceObservationID);
    EXPECT_FALSE(reference.mDescriptors.empty());
    const int x = static_cast<int>(reference.mPosInImage.x());
    const int y = static_cast<int>(reference.mPosInImage.y());
    // Example: x = 200 gives 3 * 200 / 320 = 1, the middle third. The clamp keeps an index of 3
    // out of range.
    ++perThirdOfWidth[std::clamp(3 * x / view.depth.width(), 0, 2)];
    // True depth at the reference observation's pixel, its position truncated to whole pixels.
    const float trueDepth = view.depth.at(x, y)[0];
    bool smooth = true;
    // A 5 x 5 window: if any neighbour differs by 1 % or more, the point sits on a depth edge and
    // is left out of the accuracy count.
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        smooth &= std::abs(view.depth.at(x + dx, y + dy)[0] - trueDepth) < 0.01 * trueDepth;
      }
    }
    if (!smooth) {
      ++onDepthEdges;
      continue;
    }
    // Camera-frame z of the point in view 1, compared against the rendered depth as the same
    // quantity.
    const double depth = view.pose.transform(point.mPos).z();
    if (std::abs(depth - trueDepth) <= 0.02 * trueDepth) ++withinTwoPercent;
  }
  // Diagnostic output only; the checks follow below.
  std::printf("known %zu, tracked %zu, observed %zu, new points %d (%d on depth edges), "
              "within 2 %% %d\n",
              knownCount, result.mCorrespondences.size() - 1, observedKnown, newPoints, onDepthEdges,
              withinTwoPercent);
  std::printf("new points from left to right: %d %d %d\n", perThirdOfWidth[0], perThirdOfWidth[1],
              perThirdOfWidth[2]);
  EXPECT_GT(newPoints, 20);
  // Measured: 148 of 156 (95 %); the points near the image's sides are a little less exact.
  EXPECT_GE(withinTwoPercent, 0.92 * (newPoints - onDepthEdges));
  // The free corners searched come from the whole image, not from one part of it.
  for (int count : perThirdOfWidth) EXPECT_GE(count, newPoints / 6);
  // A looser tolerance than the 1e-4 used for the first keyframe, since these points are
  // triangulated from noisy positions.
  EXPECT_TRUE(verifyMap(*map, 2.0 / 300.0));
}

TEST(KeyframeCreatorSearchDepthTest, CornersAreSearchedAtTheMedianDepthOfTheObservedPoints) {
  Map map(0, "m");
  const ElementID keyframe = map.addKeyframe(SE3d(), nullptr);
  // With no observed points, the search depth falls back to 1.0.
  EXPECT_EQ(KeyframeCreator::sceneDepth(map, map.mKeyframes.at(keyframe)), 1.0) << "no points";
  for (double depth : {0.5, -0.3, 0.35, 0.42, 2.0, 0.4}) {
    const ElementID point = map.addMapPoint(Eigen::Vector3d(0.01, 0.02, depth), false);
    map.addMapPointObservation(keyframe, point, Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero());
  }
  // The point behind the camera does not count: the median of 0.35, 0.4, 0.42, 0.5, 2.0.
  EXPECT_EQ(KeyframeCreator::sceneDepth(map, map.mKeyframes.at(keyframe)), 0.42);
  const ElementID other = map.addKeyframe(SE3d(), nullptr);
  const ElementID behind = map.addMapPoint(Eigen::Vector3d(0.0, 0.0, -1.0), false);
  map.addMapPointObservation(other, behind, Eigen::Vector2d::Zero(), Eigen::Vector2d::Zero());
  // A keyframe whose only point lies behind it also falls back to 1.0.
  EXPECT_EQ(KeyframeCreator::sceneDepth(map, map.mKeyframes.at(other)), 1.0) << "only a point behind";
}

TEST_F(KeyframeCreatorTest, ASingleKeyframeHasNoPartnerForNewPoints) {
  GuardedMaps maps;
  KeyframeCreator creator(sCamera, &maps);
  Map map(0, "desk");
  const ElementID first = creator.createAndAddFromKnownPoints(map, Frame(0), View(0).pose, *sKnownPoints);
  TrackResult none;
  EXPECT_TRUE(creator.addObservation(map, first, none).empty());  // its own points are not searched again
  EXPECT_FALSE(creator.occupancyMask().empty());
  // With no second keyframe there is no partner to triangulate with, so no points are added.
  EXPECT_TRUE(creator.addNewMapPointsFast(map, first).empty());
  EXPECT_EQ(map.mMapPoints.size(), sKnownPoints->size());
}

// With four neighbours (the new keyframe among them) only the nearest three take part: the new
// keyframe and two partners. The farthest keyframe never gets an observation of a new point.
TEST_F(KeyframeCreatorTest, OnlyTheTwoNearestNeighboursArePartnersForNewPoints) {
  GuardedMaps maps;
  KeyframeCreator creator(sCamera, &maps);
  auto map = std::make_shared<Map>(0, "desk");
  ASSERT_TRUE(creator.createAndAddFromKnownPoints(*map, Frame(0), View(0).pose, *sKnownPoints).isValid());
  // Views 2 and 3 are 0.1 m and 0.2 m behind view 0. They are added straight to the map with
  // pyramids but with no observations.
  const ElementID near = map->addKeyframe(View(2).pose, View(2).pyramid);
  const ElementID far = map->addKeyframe(View(3).pose, View(3).pyramid);
  // Creates the newest keyframe from view 1 with a truth tracking result, seed 4.
  ASSERT_TRUE(creator.createFromFrame(*map, Frame(1), TruthResult(*map, 1, 4)));
  const ElementID newest = map->mLastKeyframeID;
  int newPoints = 0;
  int withNear = 0;
  for (const auto& [id, point] : map->mMapPoints) {
    if (point.mFixed) continue;
    ++newPoints;
    const IDMap<ElementID>& observers = map->mMapPointToKeyframeObservations.at(id);
    EXPECT_EQ(observers.count(newest), 1u);
    EXPECT_EQ(observers.count(far), 0u) << "point " << id.mID;
    // How many new points the near keyframe also observes is only printed, not checked.
    withNear += static_cast<int>(observers.count(near));
  }
  std::printf("new points %d, of them with the second partner %d\n", newPoints, withNear);
  EXPECT_GT(newPoints, 20);
  // The farthest keyframe ends with no observations at all, not even of old points.
  EXPECT_TRUE(map->mKeyframeToObservations.count(far) == 0);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
