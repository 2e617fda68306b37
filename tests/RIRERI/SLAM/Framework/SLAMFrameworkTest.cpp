#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "RIRERI/SLAM/Common/KeyframeTree.h"
#include "RIRERI/SLAM/Framework/SLAMFramework.h"
#include "RIRERI/SLAM/Framework/TrackerNode.h"
#include "RIRERI/SLAM/Relocalizer/RelocalizerNode.h"
#include "support/SLAMScene.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::SE3d;

constexpr double kSceneDepth = 0.42;

double RotationErrorDegrees(const SE3d& a, const SE3d& b) {
  return Eigen::AngleAxisd(a.rotationMatrix().transpose() * b.rotationMatrix()).angle() * 180.0 /
         3.141592653589793;
}

double CentreError(const SE3d& a, const SE3d& b) {
  return (a.inverse().mTranslation - b.inverse().mTranslation).norm();
}

// The desk scene, a ground-truth map of eight keyframes beside the camera path and a SLAM
// framework with both workers inline, so every frame runs tracker then relocaliser.
class SLAMFrameworkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sCamera = std::make_shared<OKAVision::CameraD>(okaapi_test::LensCamera(320, 240, 300.0));
    sScene = std::make_unique<okaapi_test::TexturedScene>(okaapi_test::MakeSLAMDeskScene(3));
    sSimulator = std::make_unique<okaapi_test::CameraSimulator>(*sCamera, 1);
    sMap = okaapi_test::BuildGroundTruthMap(
        *sSimulator, *sScene, okaapi_test::MakeSLAMDeskTrajectory(8, kSceneDepth + 0.02, 0.03, 1.15),
        okaapi_test::TypicalCameraEffects(9));
    sPath = okaapi_test::MakeSLAMDeskTrajectory(200, kSceneDepth);
  }
  static void TearDownTestSuite() {
    sMap.reset();
    sSimulator.reset();
    sScene.reset();
    sCamera.reset();
  }

  static SLAMConfig InlineConfig() {
    SLAMConfig config;
    config.mMapperRunOnBackground.value = false;
    config.mRelocalizerRunOnBackground.value = false;
    return config;
  }

  // A framework holding a copy of the map under `name`.
  static std::unique_ptr<SLAMFramework> MakeFramework(const SLAMConfig& config,
                                                      const std::string& name = "map") {
    auto framework = std::make_unique<SLAMFramework>(config);
    framework->frameState()->mCamera = sCamera;
    if (!framework->initialize()) return nullptr;
    SLAMFrameState& state = *framework->frameState();
    auto map = std::make_shared<Map>(0, std::string());
    *map = *sMap;
    map->mName = name;
    const GuardedMaps::View maps = state.lockMaps();
    for (const auto& [id, keyframe] : map->mKeyframes) {
      insertKeyframeToTree(maps.keyframeTree(), maps.keyframeMatchables(), maps.matchablePool(),
                           keyframe);
    }
    framework->addMap(maps, map);
    return framework;
  }

  static FrameData Frame(int index) {
    FrameData frame;
    frame.mFrameID = ElementID::Frame(index);
    frame.mImagePyramid = okaapi_test::MakeFramePyramid(sSimulator->render(
        *sScene, sPath[static_cast<std::size_t>(index)], okaapi_test::TypicalCameraEffects(21),
        static_cast<std::uint32_t>(index)));
    return frame;
  }

  // Frame `index` seen from `pose`.
  static FrameData FrameAt(int index, const SE3d& pose) {
    FrameData frame;
    frame.mFrameID = ElementID::Frame(index);
    frame.mImagePyramid = okaapi_test::MakeFramePyramid(sSimulator->render(
        *sScene, pose, okaapi_test::TypicalCameraEffects(21), static_cast<std::uint32_t>(index)));
    return frame;
  }

  // Frame `index` with the lens covered (a flat grey image).
  static FrameData CoveredFrame(int index) {
    FrameData frame;
    frame.mFrameID = ElementID::Frame(index);
    frame.mImagePyramid = okaapi_test::MakeFramePyramid(
        OKAVision::GrayImage(sCamera->width(), sCamera->height(), OKAVision::PixelGray8{{90}}));
    return frame;
  }

  static void Step(SLAMFramework& framework, int index) {
    Step(framework, Frame(index));
  }

  static void Step(SLAMFramework& framework, const FrameData& frame) {
    SLAMFrameState& state = *framework.frameState();
    state.advanceFrame(frame.mFrameID);
    state.addFrame(frame.mFrameID, frame);
    framework.run();
  }

  static void PushRelocalization(SLAMFrameState& state, int index, const SE3d& pose) {
    TrackResult relocalization;
    relocalization.mName = "map";
    relocalization.mFrameID = ElementID::Frame(index);
    relocalization.mPose = pose;
    relocalization.mSuccess = true;
    state.mRelocalizationResults.push(relocalization.mFrameID, relocalization);
  }

  static std::shared_ptr<OKAVision::CameraD> sCamera;
  static std::unique_ptr<okaapi_test::TexturedScene> sScene;
  static std::unique_ptr<okaapi_test::CameraSimulator> sSimulator;
  static std::shared_ptr<Map> sMap;
  static std::vector<SE3d> sPath;
};

std::shared_ptr<OKAVision::CameraD> SLAMFrameworkTest::sCamera;
std::unique_ptr<okaapi_test::TexturedScene> SLAMFrameworkTest::sScene;
std::unique_ptr<okaapi_test::CameraSimulator> SLAMFrameworkTest::sSimulator;
std::shared_ptr<Map> SLAMFrameworkTest::sMap;
std::vector<SE3d> SLAMFrameworkTest::sPath;

TEST_F(SLAMFrameworkTest, RelocalisesWithoutAStartPoseAndThenTracksThePath) {
  std::unique_ptr<SLAMFramework> framework = MakeFramework(InlineConfig());
  ASSERT_NE(framework, nullptr);
  ASSERT_EQ(framework->executionOrder().size(), 3u);
  EXPECT_EQ(framework->executionOrder()[0]->name(), "SLAM Tracker Node");
  EXPECT_EQ(framework->executionOrder()[1]->name(), "SLAM Mapper Node");
  EXPECT_EQ(framework->executionOrder()[2]->name(), "SLAM Relocalizer Node");
  framework->relocalizerNode()->setRansacSeed(3);
  SLAMFrameState& state = *framework->frameState();

  // Frame 0: nothing to start from; the relocaliser finds the camera in that frame.
  Step(*framework, 0);
  EXPECT_FALSE(state.isTrackingMap());
  ASSERT_EQ(framework->relocalizerNode()->lastOutcome(), RelocalizerNode::Outcome::kRelocalized)
      << framework->relocalizerNode()->lastMatchCount() << " matches";
  const TrackResult relocalization = state.mRelocalizationResults.latest();
  EXPECT_EQ(relocalization.mFrameID, ElementID::Frame(0));
  EXPECT_EQ(relocalization.mName, "map");
  EXPECT_TRUE(relocalization.mSuccess);
  EXPECT_GE(relocalization.mInlierCount, RelocalizerNode::kMinMatches / 2);
  std::printf("relocalised frame 0 from %zu matches with %llu inliers, %.2f %% of depth, %.2f deg\n",
              framework->relocalizerNode()->lastMatchCount(),
              static_cast<unsigned long long>(relocalization.mInlierCount),
              100.0 * CentreError(relocalization.mPose, sPath[0]) / kSceneDepth,
              RotationErrorDegrees(relocalization.mPose, sPath[0]));
  EXPECT_LT(CentreError(relocalization.mPose, sPath[0]), 0.03 * kSceneDepth);

  constexpr int kFrames = 30;
  int tracked = 0;
  int accurate = 0;
  for (int i = 1; i <= kFrames; ++i) {
    Step(*framework, i);
    const TrackResult& result = framework->trackerNode()->mapPointTracker()->results().at("map");
    ASSERT_EQ(result.mFrameID, ElementID::Frame(i));
    EXPECT_EQ(state.isTrackingMap(), result.mSuccess);
    if (!result.mSuccess) continue;
    ++tracked;
    EXPECT_EQ(state.trackedMapName(), "map");
    const SE3d& truth = sPath[static_cast<std::size_t>(i)];
    if (CentreError(result.mPose, truth) < 0.01 * kSceneDepth &&
        RotationErrorDegrees(result.mPose, truth) < 1.0) {
      ++accurate;
    }
  }
  std::printf("tracked %d, accurate %d of %d frames after the relocalisation\n", tracked, accurate,
              kFrames);
  EXPECT_EQ(tracked, kFrames);
  EXPECT_EQ(accurate, kFrames);
  // While a map is tracked the relocaliser does not search.
  EXPECT_EQ(framework->relocalizerNode()->lastOutcome(), RelocalizerNode::Outcome::kSkipped);
  // Tracking mode maps are far from their keyframes only rarely; candidates follow the criteria.
  const GuardedMaps::View maps = state.lockMaps();
  for (const auto& [name, frame] : maps.keyframeCandidates()) EXPECT_EQ(name, "map");
}

// A keyframe in the tree whose observations are gone (its points culled, or a view that gave
// corners but no map points) still draws votes: whichever keyframe that is, even the one with
// the most votes, the camera is found from the others.
TEST_F(SLAMFrameworkTest, AVotedKeyframeWithoutPointsDoesNotStopTheRelocalisation) {
  const FrameData frame = Frame(0);
  std::vector<ElementID> keyframeIDs;
  for (const auto& [id, keyframe] : sMap->mKeyframes) keyframeIDs.push_back(id);
  ASSERT_GE(keyframeIDs.size(), 2u);
  for (const ElementID& stripped : keyframeIDs) {
    SCOPED_TRACE(stripped.mID);
    std::unique_ptr<SLAMFramework> framework = MakeFramework(InlineConfig());
    ASSERT_NE(framework, nullptr);
    framework->relocalizerNode()->setRansacSeed(3);
    SLAMFrameState& state = *framework->frameState();
    {
      const GuardedMaps::View maps = state.lockMaps();
      Map& map = *maps.maps().at("map");
      map.mKeyframeToObservations.erase(stripped);
    }
    Step(*framework, frame);
    const RelocalizerNode::Attempt attempt = framework->relocalizerNode()->lastAttempt();
    ASSERT_EQ(attempt.mOutcome, RelocalizerNode::Outcome::kRelocalized)
        << attempt.mMatches << " matches, " << attempt.mKeyframesTried << " keyframes tried";
    const TrackResult relocalization = state.mRelocalizationResults.latest();
    EXPECT_LT(CentreError(relocalization.mPose, sPath[0]), 0.03 * kSceneDepth);
  }
}

TEST_F(SLAMFrameworkTest, TrackEnabledFalseCreatesNoNode) {
  SLAMConfig config = InlineConfig();
  config.mTrackEnabled.value = false;
  SLAMFramework framework(config);
  framework.frameState()->mCamera = sCamera;
  EXPECT_FALSE(framework.initialize());
  EXPECT_FALSE(framework.isInitialized());
  EXPECT_EQ(framework.trackerNode(), nullptr);
  EXPECT_EQ(framework.mapperNode(), nullptr);
  EXPECT_EQ(framework.relocalizerNode(), nullptr);
  EXPECT_TRUE(framework.executionOrder().empty());
  framework.run();  // nothing to run
  framework.stop();
  EXPECT_EQ(framework.frameworkState(), kFrameworkStopped);
}

TEST_F(SLAMFrameworkTest, WithoutACameraInitialisationFails) {
  SLAMFramework framework(InlineConfig());
  EXPECT_FALSE(framework.initialize());
  EXPECT_EQ(framework.trackerNode(), nullptr);
}

TEST_F(SLAMFrameworkTest, ARelocalisationPoseIsHandedToTheTrackerOnlyOnce) {
  std::unique_ptr<SLAMFramework> framework = MakeFramework(InlineConfig());
  ASSERT_NE(framework, nullptr);
  framework->relocalizerNode()->setEnabled(false);
  SLAMFrameState& state = *framework->frameState();
  // A stored relocalisation of frame 4 starts tracking in frame 5.
  TrackResult relocalization;
  relocalization.mName = "map";
  relocalization.mFrameID = ElementID::Frame(4);
  relocalization.mPose = sPath[4];
  relocalization.mSuccess = true;
  state.mRelocalizationResults.push(ElementID::Frame(4), relocalization);
  Step(*framework, 5);
  ASSERT_TRUE(framework->trackerNode()->mapPointTracker()->results().at("map").mSuccess);
  // Replace the tracker's start pose by a hopeless one and skip a frame: the old relocalisation
  // is not handed over again, so the tracker starts from the hopeless pose and fails.
  SE3d lost = sPath[7];
  lost.mTranslation.x() += 1.0;
  framework->trackerNode()->mapPointTracker()->setStartPose("map", ElementID::Frame(6), lost);
  Step(*framework, 7);
  EXPECT_FALSE(framework->trackerNode()->mapPointTracker()->results().at("map").mSuccess);
  EXPECT_FALSE(state.isTrackingMap());
  // A relocalisation for a map name that is not tracked changes nothing.
  relocalization.mName = "other";
  relocalization.mFrameID = ElementID::Frame(8);
  relocalization.mPose = sPath[9];
  state.mRelocalizationResults.push(ElementID::Frame(8), relocalization);
  Step(*framework, 9);
  EXPECT_FALSE(framework->trackerNode()->mapPointTracker()->results().at("map").mSuccess);
}

TEST_F(SLAMFrameworkTest, AStaleRelocalisationIsFollowedThroughTheStoredFrames) {
  std::unique_ptr<SLAMFramework> framework = MakeFramework(InlineConfig());
  ASSERT_NE(framework, nullptr);
  framework->relocalizerNode()->setEnabled(false);
  SLAMFrameState& state = *framework->frameState();
  for (int i = 20; i < 24; ++i) Step(*framework, i);
  EXPECT_FALSE(state.isTrackingMap());
  // The relocaliser found frame 20 while frames 21 to 23 went by untracked.
  TrackResult relocalization;
  relocalization.mName = "map";
  relocalization.mFrameID = ElementID::Frame(20);
  relocalization.mPose = sPath[20];
  relocalization.mSuccess = true;
  state.mRelocalizationResults.push(ElementID::Frame(20), relocalization);
  Step(*framework, 24);
  const MapPointTracker& tracker = *framework->trackerNode()->mapPointTracker();
  const TrackResult& result = tracker.results().at("map");
  ASSERT_TRUE(result.mSuccess);
  EXPECT_EQ(result.mFrameID, ElementID::Frame(24));
  EXPECT_LT(CentreError(result.mPose, sPath[24]), 0.01 * kSceneDepth);
  EXPECT_TRUE(state.isTrackingMap());
  // The frame's published result is that of frame 24 only.
  EXPECT_EQ(state.mTrackResults.latest().mFrameID, ElementID::Frame(24));
}

TEST_F(SLAMFrameworkTest, AMapMissedForOneFrameRestartsFromItsOwnPoseNotFromALateRelocalisation) {
  std::unique_ptr<SLAMFramework> framework = MakeFramework(InlineConfig());
  ASSERT_NE(framework, nullptr);
  framework->relocalizerNode()->setEnabled(false);
  SLAMFrameState& state = *framework->frameState();
  PushRelocalization(state, 20, sPath[20]);
  Step(*framework, 21);
  Step(*framework, 22);
  ASSERT_TRUE(state.isTrackingMap());
  Step(*framework, CoveredFrame(23));
  EXPECT_FALSE(state.isTrackingMap());
  // A relocalisation of frame 21, a frame the map was tracked in, arrives late and wrong (one
  // metre off, as from a slow relocaliser on a false match): the map's own pose of frame 22 is
  // the start of frame 24.
  SE3d wrong = sPath[21];
  wrong.mTranslation.x() += 1.0;
  PushRelocalization(state, 21, wrong);
  Step(*framework, 24);
  const TrackResult& result = framework->trackerNode()->mapPointTracker()->results().at("map");
  ASSERT_TRUE(result.mSuccess);
  EXPECT_EQ(result.mFrameID, ElementID::Frame(24));
  EXPECT_LT(CentreError(result.mPose, sPath[24]), 0.01 * kSceneDepth);
  EXPECT_TRUE(state.isTrackingMap());
}

TEST_F(SLAMFrameworkTest, CatchingUpGoesOnThroughAJumpHeldBackByTheMotionCheck) {
  // The camera jumps 3.5 cm sideways between frames 33 and 34 (past the motion check's bound,
  // so frame 34's pose is held back) and then moves on 2 cm and turns 2.5 degrees per frame. A
  // relocalisation of frame 33 arrives in frame 37 (the oldest frame still stored): tracking
  // must go on through the stored frames after the held-back one, because frame 37 is too far
  // from frame 34 to be found from there.
  constexpr double kOffsets[] = {0.0, 0.035, 0.055, 0.075, 0.095};
  constexpr double kDegrees[] = {0.0, 0.0, -2.5, -5.0, -7.5};  // about the camera's y axis
  const auto poseAt = [&](int index) {
    const std::size_t k = static_cast<std::size_t>(index - 33);
    const Eigen::Quaterniond turn(
        Eigen::AngleAxisd(kDegrees[k] * 3.141592653589793 / 180.0, Eigen::Vector3d::UnitY()));
    SE3d pose = sPath[33];
    pose.mTranslation.x() -= kOffsets[k];
    return SE3d(turn * pose.mRotation, turn * pose.mTranslation);
  };
  std::unique_ptr<SLAMFramework> framework = MakeFramework(InlineConfig());
  ASSERT_NE(framework, nullptr);
  framework->relocalizerNode()->setEnabled(false);
  SLAMFrameState& state = *framework->frameState();
  for (int i = 33; i < 37; ++i) Step(*framework, FrameAt(i, poseAt(i)));
  EXPECT_FALSE(state.isTrackingMap());
  PushRelocalization(state, 33, poseAt(33));
  Step(*framework, FrameAt(37, poseAt(37)));
  const TrackResult& result = framework->trackerNode()->mapPointTracker()->results().at("map");
  ASSERT_TRUE(result.mSuccess);
  EXPECT_EQ(result.mFrameID, ElementID::Frame(37));
  EXPECT_LT(CentreError(result.mPose, poseAt(37)), 0.01 * kSceneDepth);
  EXPECT_TRUE(state.isTrackingMap());
}

TEST_F(SLAMFrameworkTest, KeyframeCandidateCriteriaAreStrict) {
  std::unique_ptr<SLAMFramework> framework = MakeFramework(InlineConfig());
  ASSERT_NE(framework, nullptr);
  const TrackerNode& node = *framework->trackerNode();
  Map map(0, "m");
  const SE3d keyframePose = sPath[0];
  map.addKeyframe(keyframePose, nullptr);
  const Eigen::Vector3d centre = keyframePose.inverse().mTranslation;
  const auto resultAt = [&](const Eigen::Vector3d& cameraCentre, double degrees) {
    TrackResult result;
    const Eigen::Quaterniond turn(Eigen::AngleAxisd(degrees * 3.141592653589793 / 180.0,
                                                    Eigen::Vector3d::UnitY()));
    const Eigen::Quaterniond rotation = turn * keyframePose.mRotation;
    result.mPose = SE3d(rotation, -(rotation * cameraCentre));
    return result;
  };
  struct Case {
    double distance;
    double degrees;
    bool candidate;
  };
  for (const Case& c : {Case{0.1499, 5.0, false}, Case{0.1501, 0.0, true}, Case{0.0, 5.01, true},
                        Case{0.1, 4.9, false}}) {
    const TrackResult result = resultAt(centre + Eigen::Vector3d(c.distance, 0.0, 0.0), c.degrees);
    EXPECT_EQ(node.isNewKeyframeCandidate(map, result), c.candidate)
        << c.distance << " m, " << c.degrees << " deg";
  }
  // Without the last keyframe there is no candidate.
  map.mLastKeyframeID = ElementID(7, 0);
  EXPECT_FALSE(node.isNewKeyframeCandidate(map, resultAt(centre + Eigen::Vector3d(1, 0, 0), 0.0)));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
