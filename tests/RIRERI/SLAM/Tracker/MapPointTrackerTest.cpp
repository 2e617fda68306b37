#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "RIRERI/SLAM/Tracker/MapPointTracker.h"
#include "support/SLAMScene.h"
#include "support/Trajectory.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::SE3d;

constexpr double kSceneDepth = 0.42;  // distance of the camera path from the desk
constexpr int kFrames = 200;
// Sanitizer builds look for memory errors, not accuracy: they track the first part of the same
// path, since rendering the frames dominates their run time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kTrackedFrames = 50;
#else
constexpr int kTrackedFrames = kFrames;
#endif

double RotationErrorDegrees(const SE3d& a, const SE3d& b) {
  return Eigen::AngleAxisd(a.rotationMatrix().transpose() * b.rotationMatrix()).angle() * 180.0 /
         3.141592653589793;
}

double CentreError(const SE3d& a, const SE3d& b) {
  return (a.inverse().mTranslation - b.inverse().mTranslation).norm();
}

// The desk scene seen by a 320 x 240 camera with the test lens, a ground-truth map from eight
// keyframes beside the camera path, and the rendered frames of the path (webcam effects and
// motion blur).
class MapPointTrackerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sCamera = std::make_shared<OKAVision::CameraD>(okaapi_test::LensCamera(320, 240, 300.0));
    sScene = std::make_unique<okaapi_test::TexturedScene>(okaapi_test::MakeSLAMDeskScene(3));
    sSimulator = std::make_unique<okaapi_test::CameraSimulator>(*sCamera, 1);
    const std::vector<SE3d> keyframePoses =
        okaapi_test::MakeSLAMDeskTrajectory(8, kSceneDepth + 0.02, 0.03, 1.15);
    sMap = okaapi_test::BuildGroundTruthMap(*sSimulator, *sScene, keyframePoses,
                                            okaapi_test::TypicalCameraEffects(9));
    sPath = okaapi_test::MakeSLAMDeskTrajectory(kFrames, kSceneDepth);
  }
  static void TearDownTestSuite() {
    sMap.reset();
    sSimulator.reset();
    sScene.reset();
    sCamera.reset();
  }

  static std::shared_ptr<const OKAVision::GrayImagePyramid> frame(int index, int levels = 4) {
    okaapi_test::CameraEffects effects = okaapi_test::TypicalCameraEffects(21);
    return okaapi_test::MakeFramePyramid(
        sSimulator->render(*sScene, sPath[static_cast<std::size_t>(index)], effects,
                           static_cast<std::uint32_t>(index)),
        levels);
  }

  static std::shared_ptr<OKAVision::CameraD> sCamera;
  static std::unique_ptr<okaapi_test::TexturedScene> sScene;
  static std::unique_ptr<okaapi_test::CameraSimulator> sSimulator;
  static std::shared_ptr<Map> sMap;
  static std::vector<SE3d> sPath;
  GuardedMaps mGuardedMaps;
};

std::shared_ptr<OKAVision::CameraD> MapPointTrackerTest::sCamera;
std::unique_ptr<okaapi_test::TexturedScene> MapPointTrackerTest::sScene;
std::unique_ptr<okaapi_test::CameraSimulator> MapPointTrackerTest::sSimulator;
std::shared_ptr<Map> MapPointTrackerTest::sMap;
std::vector<SE3d> MapPointTrackerTest::sPath;

TEST_F(MapPointTrackerTest, FollowsTheCameraAlongATwoHundredFramePath) {
  ASSERT_NE(sMap, nullptr);
  ASSERT_GT(sMap->mMapPoints.size(), 1000u);
  MapPointTracker tracker(sCamera, &mGuardedMaps);
  ASSERT_TRUE(tracker.initialize(0.5, 4));
  tracker.addMap(sMap);
  // Start a few millimetres and about a degree off, as a relocalisation would.
  const SE3d nudge(Eigen::Quaterniond(Eigen::AngleAxisd(0.015, Eigen::Vector3d(1, 1, 0).normalized())),
                   Eigen::Vector3d(0.004, -0.003, 0.005));
  tracker.setStartPose("map", ElementID::Frame(0), nudge * sPath[0]);

  int accurate = 0;
  int tracked = 0;
  int falseSuccess = 0;
  int restarts = 0;
  double worstTrackedError = 0.0;
  for (int i = 0; i < kTrackedFrames; ++i) {
    tracker.track({"map"}, ElementID::Frame(i), frame(i));
    const TrackResult& result = tracker.results().at("map");
    ASSERT_EQ(result.mFrameID, ElementID::Frame(i));
    const double relative = CentreError(result.mPose, sPath[static_cast<std::size_t>(i)]) / kSceneDepth;
    const double degrees = RotationErrorDegrees(result.mPose, sPath[static_cast<std::size_t>(i)]);
    if (result.mSuccess) {
      ++tracked;
      worstTrackedError = std::max(worstTrackedError, relative);
      if (relative > 0.05) ++falseSuccess;
      if (relative <= 0.01 && degrees <= 1.0) ++accurate;
      EXPECT_EQ(tracker.inlierIDs().size(), result.mInlierCount);
    } else {
      // As the relocaliser would: the next frame starts near the truth again.
      ++restarts;
      tracker.setStartPose("map", ElementID::Frame(i), nudge * sPath[static_cast<std::size_t>(i)]);
    }
  }
  std::printf("tracked %d, accurate %d of %d frames, restarts %d, worst tracked error %.2f %%\n",
              tracked, accurate, kTrackedFrames, restarts, 100.0 * worstTrackedError);
  EXPECT_GE(accurate, 0.95 * kTrackedFrames);
  EXPECT_EQ(falseSuccess, 0);
}

TEST_F(MapPointTrackerTest, UsesOnlyTheMapRegionInViewAndCountsTheRest) {
  MapPointTracker tracker(sCamera, &mGuardedMaps);
  ASSERT_TRUE(tracker.initialize(0.5, 4));
  tracker.addMap(sMap);
  const int index = 40;
  tracker.setStartPose("map", ElementID::Frame(index), sPath[index]);
  tracker.track({"map"}, ElementID::Frame(index), frame(index));
  const TrackResult& result = tracker.results().at("map");
  ASSERT_TRUE(result.mSuccess);
  ASSERT_FALSE(result.mCorrespondences.empty());
  for (const MapPointCorrespondence& correspondence : result.mCorrespondences) {
    Eigen::Vector2d pixel;
    ASSERT_TRUE(sCamera->project(sPath[index].transform(correspondence.mMapPoint.mPos), pixel));
    EXPECT_GE(pixel.x(), 12.0 - 1.0);
    EXPECT_LT(pixel.x(), 320.0 - 12.0 + 1.0);
    EXPECT_GE(pixel.y(), 12.0 - 1.0);
    EXPECT_LT(pixel.y(), 240.0 - 12.0 + 1.0);
    if (correspondence.mInlier) {
      EXPECT_LT((correspondence.mFoundPos - pixel).norm(), 3.0);
    }
  }
  const TrackingStatistics& statistics = tracker.statistics().at("map");
  // Only points predicted in view are selected; those near the border fall outside the coarse
  // levels' margin (12 pixels of the level) and are counted there, not searched.
  EXPECT_GT(statistics.mCounters[3][4], 0u);
  EXPECT_LT(statistics.mCounters[0][4], statistics.mCounters[3][4]);
  EXPECT_TRUE(statistics.mLevelSucceeded[0]);
}

TEST_F(MapPointTrackerTest, StartsFromTheNewerOfTheLastTrackedAndTheGivenPose) {
  // A hopeless given pose (one metre to the side: the map is out of view), given for the frame
  // in the first column, after the map was tracked in frames 10 and 11. The next frames are
  // 13 and 14 (12 is skipped).
  struct Case {
    int givenFrame;
    bool trackedIn13;  // false when the hopeless pose is the start
  };
  const Case cases[] = {
      {10, true},   // older than the last track: the map's own pose of frame 11 is the start
      {11, false},  // given for the last tracked frame: the given pose wins the tie
      {12, false},  // newer (as a late relocalisation of a skipped frame would be)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.givenFrame);
    MapPointTracker tracker(sCamera, &mGuardedMaps);
    ASSERT_TRUE(tracker.initialize(0.5, 4));
    tracker.addMap(sMap);
    tracker.setStartPose("map", ElementID::Frame(10), sPath[10]);
    tracker.track({"map"}, ElementID::Frame(10), frame(10));
    ASSERT_TRUE(tracker.results().at("map").mSuccess);
    SE3d lost = sPath[static_cast<std::size_t>(c.givenFrame)];
    lost.mTranslation.x() += 1.0;
    tracker.setStartPose("map", ElementID::Frame(c.givenFrame), lost);
    // While the map keeps being tracked the given pose is not used.
    tracker.track({"map"}, ElementID::Frame(11), frame(11));
    ASSERT_TRUE(tracker.results().at("map").mSuccess);
    tracker.track({"map"}, ElementID::Frame(13), frame(13));
    const TrackResult& result = tracker.results().at("map");
    EXPECT_EQ(result.mFrameID, ElementID::Frame(13));
    EXPECT_EQ(result.mSuccess, c.trackedIn13);
    if (result.mSuccess) {
      EXPECT_LT(CentreError(result.mPose, sPath[13]), 0.01 * kSceneDepth);
      EXPECT_EQ(tracker.states().at("map").mLastTrackedFrame, ElementID::Frame(13));
    } else {
      EXPECT_TRUE(tracker.inlierIDs().empty());
      EXPECT_EQ(tracker.states().at("map").mLastTrackedFrame, ElementID::Frame(11));
    }
  }
  // Unknown names are skipped.
  MapPointTracker tracker(sCamera, &mGuardedMaps);
  ASSERT_TRUE(tracker.initialize(0.5, 4));
  tracker.addMap(sMap);
  tracker.track({"other"}, ElementID::Frame(14), frame(14));
  EXPECT_EQ(tracker.results().count("other"), 0u);
}

TEST_F(MapPointTrackerTest, StartPosesFarTooDistantAreReportedAsFailedTracks) {
  // Starting metres behind the true camera the whole map covers only a small patch of the
  // frame, where the 3 px inlier test is loose: the optimiser settles on a pose metres off with
  // dozens of "inliers" bunched together. Such a pose must not pass as tracked.
  struct Case {
    int frame;
    double metresBack;
  };
  const Case cases[] = {{0, 3.0}, {60, 3.0}, {10, 2.5}, {150, 1.5}};
  for (const Case& c : cases) {
    MapPointTracker tracker(sCamera, &mGuardedMaps);
    ASSERT_TRUE(tracker.initialize(0.5, 4));
    tracker.addMap(sMap);
    const SE3d truth = sPath[static_cast<std::size_t>(c.frame)];
    SE3d far = truth;
    far.mTranslation.z() += c.metresBack;
    tracker.setStartPose("map", ElementID::Frame(c.frame), far);
    tracker.track({"map"}, ElementID::Frame(c.frame), frame(c.frame));
    const TrackResult& result = tracker.results().at("map");
    const double error = CentreError(result.mPose, truth);
    std::printf("frame %d, %.1f m back: success %d, %llu inliers, centre %.2f m off\n", c.frame,
                c.metresBack, static_cast<int>(result.mSuccess),
                static_cast<unsigned long long>(result.mInlierCount), error);
    if (result.mSuccess) {
      EXPECT_LT(error, 0.05 * kSceneDepth) << "a wrong pose reported as tracked, frame " << c.frame;
    } else {
      EXPECT_TRUE(tracker.inlierIDs().empty());
      EXPECT_EQ(tracker.states().at("map").mLastTrackedFrame, ElementID());
    }
    // Judged as a continuing track, without the spread rule, the pose's conditioning alone
    // refuses such a pose.
    const TrackData data =
        MapHelper::extractTrackDataFromMap(mGuardedMaps.lock(), *sMap, far, 90.0, 5.0, 500);
    tracker.trackSingleMapImpl("map", data, far, *frame(c.frame), TrackAcceptance::kContinuous);
    const TrackResult& continuing = tracker.results().at("map");
    if (continuing.mSuccess) {
      EXPECT_LT(CentreError(continuing.mPose, truth), 0.05 * kSceneDepth) << c.frame;
    }
  }
}

TEST_F(MapPointTrackerTest, ADistantViewIsTrackedOnceFollowedOrFromFixedPointsButFromMappedOnesNotAfterARelocalisation) {
  // The camera of frame 30 pulled back along its axis to about 1.2 m: the mapped region covers
  // a small middle part of the frame, its inliers too bunched for the strict spread rule.
  const SE3d near = sPath[30];
  const double back = 1.2 - kSceneDepth;
  const SE3d truth(near.mRotation, near.mTranslation + Eigen::Vector3d(0.0, 0.0, back));
  okaapi_test::CameraEffects effects = okaapi_test::TypicalCameraEffects(21);
  const auto distant =
      okaapi_test::MakeFramePyramid(sSimulator->render(*sScene, truth, effects, 30));
  SE3d start = truth;
  start.mTranslation += Eigen::Vector3d(0.004, -0.003, 0.01);
  // A map still being recorded is judged strictly whatever the start, unless its points are
  // fixed ones (an image target's): they hold no mapping error for a bunched fit to hide, so
  // their conditioning judges them, also right after a relocalisation.
  auto fixedMap = std::make_shared<Map>(0, sMap->mName);
  *fixedMap = *sMap;
  for (auto& [id, point] : fixedMap->mMapPoints) point.mFixed = true;
  struct Case {
    bool trusted;
    bool growing;
    bool fixed;
    bool reported;
  };
  for (const Case c : {Case{false, false, false, false}, Case{true, false, false, true},
                       Case{true, true, false, false}, Case{true, true, true, true},
                       Case{false, true, true, true}, Case{false, false, true, true}}) {
    SCOPED_TRACE(testing::Message() << "trusted " << c.trusted << ", growing " << c.growing
                                    << ", fixed " << c.fixed);
    MapPointTracker tracker(sCamera, &mGuardedMaps);
    ASSERT_TRUE(tracker.initialize(0.5, 4));
    tracker.setMapsGrowing(c.growing);
    tracker.addMap(c.fixed ? fixedMap : sMap);
    tracker.setStartPose("map", ElementID::Frame(30), start, c.trusted);
    tracker.track({"map"}, ElementID::Frame(30), distant);
    const TrackResult& result = tracker.results().at("map");
    std::printf("distant view, %s start: success %d, %llu inliers, centre %.2f %% of depth\n",
                c.trusted ? "trusted" : "relocalised", static_cast<int>(result.mSuccess),
                static_cast<unsigned long long>(result.mInlierCount),
                100.0 * CentreError(result.mPose, truth) / 1.2);
    EXPECT_EQ(result.mSuccess, c.reported);
    if (result.mSuccess) {
      EXPECT_LT(CentreError(result.mPose, truth), 0.02 * 1.2);
    }
  }
}

TEST_F(MapPointTrackerTest, TracksAfterAnUntrustedStartAreJudgedStrictlyForAFewFrames) {
  struct Case {
    bool trusted;
    std::uint32_t strictAfterFirst;
  };
  for (const Case c : {Case{false, MapPointTracker::kStrictTracks - 1}, Case{true, 0u}}) {
    SCOPED_TRACE(c.trusted);
    MapPointTracker tracker(sCamera, &mGuardedMaps);
    ASSERT_TRUE(tracker.initialize(0.5, 4));
    tracker.addMap(sMap);
    tracker.setStartPose("map", ElementID::Frame(50), sPath[50], c.trusted);
    std::uint32_t expected = c.strictAfterFirst;
    for (int index = 50; index < 50 + static_cast<int>(MapPointTracker::kStrictTracks) + 1;
         ++index) {
      tracker.track({"map"}, ElementID::Frame(index), frame(index));
      ASSERT_TRUE(tracker.results().at("map").mSuccess) << index;
      EXPECT_EQ(tracker.states().at("map").mStrictTracksLeft, expected) << index;
      if (expected > 0) --expected;
    }
  }
}

TEST_F(MapPointTrackerTest, RefusesShortPyramidsAndBadSetUp) {
  GuardedMaps maps;
  MapPointTracker noCamera(nullptr, &maps);
  EXPECT_FALSE(noCamera.initialize(0.5, 4));
  MapPointTracker noMutex(sCamera, nullptr);
  EXPECT_FALSE(noMutex.initialize(0.5, 4));
  MapPointTracker tracker(sCamera, &maps);
  EXPECT_FALSE(tracker.initialize(0.5, 3));
  EXPECT_FALSE(tracker.initialize(0.5, 6));
  EXPECT_FALSE(tracker.initialize(1.0, 4));
  EXPECT_FALSE(tracker.initialize(std::nan(""), 4));
  tracker.addMap(sMap);
  tracker.setStartPose("map", ElementID::Frame(5), sPath[5]);
  // Not initialised: the map's result fails for the frame.
  tracker.track({"map"}, ElementID::Frame(5), frame(5));
  EXPECT_FALSE(tracker.results().at("map").mSuccess);
  ASSERT_TRUE(tracker.initialize(0.5, 4));
  EXPECT_EQ(tracker.levelCamera(1).width(), 160);
  EXPECT_DOUBLE_EQ(tracker.levelCamera(1).mFocalLength.x(), 150.0);
  // A three-level frame pyramid, another factor, or none at all is refused.
  tracker.track({"map"}, ElementID::Frame(5), frame(5, 3));
  EXPECT_FALSE(tracker.results().at("map").mSuccess);
  const okaapi_test::CameraEffects effects;
  auto otherFactor = std::make_shared<OKAVision::GrayImagePyramid>(4, 0.6);
  otherFactor->build(sSimulator->render(*sScene, sPath[5], effects, 5), false, 5, 1.0, false);
  tracker.track({"map"}, ElementID::Frame(5), otherFactor);
  EXPECT_FALSE(tracker.results().at("map").mSuccess);
  tracker.track({"map"}, ElementID::Frame(5), nullptr);
  EXPECT_FALSE(tracker.results().at("map").mSuccess);
  // The proper frame tracks.
  tracker.track({"map"}, ElementID::Frame(5), frame(5));
  EXPECT_TRUE(tracker.results().at("map").mSuccess);
}

TEST_F(MapPointTrackerTest, KeyframesWithShortPyramidsOrMissingReferencesAreNotUsed) {
  GuardedMaps maps;
  // A copy of the map whose keyframes hold three-level pyramids.
  auto shortMap = std::make_shared<Map>(0, "short");
  *shortMap = *sMap;
  shortMap->mName = "short";
  for (auto& entry : shortMap->mKeyframes) {
    auto pyramid = std::make_shared<OKAVision::GrayImagePyramid>(3, 0.5);
    pyramid->build(entry.second.mImagePyramid->getImage(0), false, 5, 1.0, false);
    entry.second.mImagePyramid = pyramid;
  }
  // And one whose points have lost their reference observations.
  auto orphanMap = std::make_shared<Map>(0, "orphans");
  *orphanMap = *sMap;
  orphanMap->mName = "orphans";
  for (auto& entry : orphanMap->mMapPoints) entry.second.mReferenceObservationID = ElementID();

  MapPointTracker tracker(sCamera, &maps);
  ASSERT_TRUE(tracker.initialize(0.5, 4));
  tracker.addMap(shortMap);
  tracker.addMap(orphanMap);
  tracker.setStartPose("short", ElementID::Frame(20), sPath[20]);
  tracker.setStartPose("orphans", ElementID::Frame(20), sPath[20]);
  tracker.track({"short", "orphans"}, ElementID::Frame(20), frame(20));
  // Level 3 needs reference level 3 at least: every point is refused there; finer levels can
  // still use the three levels that exist.
  const TrackingStatistics& shortStatistics = tracker.statistics().at("short");
  EXPECT_GT(shortStatistics.mCounters[3][1], 0u);
  EXPECT_FALSE(shortStatistics.mLevelSucceeded[3]);
  const TrackingStatistics& orphanStatistics = tracker.statistics().at("orphans");
  EXPECT_FALSE(tracker.results().at("orphans").mSuccess);
  EXPECT_GT(orphanStatistics.mCounters[0][1], 0u);
  EXPECT_EQ(orphanStatistics.mCounters[0][0], 0u);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
