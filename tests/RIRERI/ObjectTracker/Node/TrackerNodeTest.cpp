#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Detector/Relocator/Relocator.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Node/TrackerNode.h"
#include "support/TrackingScene.h"
#include "support/Trajectory.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

using RIRERI::DetectionResult;
using RIRERI::DetectorNodeData;
using RIRERI::ElementID;
using RIRERI::TrackerNode;
using RIRERI::TrackerNodeData;
using RIRERI::TrackingResult;

ElementID Frame(OKAVision::int64 id) { return ElementID(id, ElementID::kFrameKey); }

class TrackerNodeTest : public TrackingSceneTest<2> {
 protected:

  void SetUp() override {
    ASSERT_TRUE(sScene->isValid());
    mConfig.mTrackerImageTargetEnabled.value = true;
    mState.mTargetManager = sScene->manager();
    mState.mCamera = sScene->camera();
    mNode = std::make_unique<TrackerNode>("TrackerNode", &mConfig);
    mNode->setState(&mState);
    mNode->initialize();
    mCameras = MakeTrajectory(TrajectoryPreset::kSlowOrbit, 10, TrackingScene::kTargetWidth,
                              *sScene->camera());
  }

  // Makes `id` the current frame with its camera data rendered from camera pose `index`.
  void pushFrame(OKAVision::int64 id, std::size_t index) {
    pushImage(id, sScene->render(mCameras[index], static_cast<std::uint32_t>(id)));
  }

  // Makes `id` the current frame with `image` as its camera data.
  void pushImage(OKAVision::int64 id, const OKAVision::GrayImage& image) {
    mState.setCurrentFrameID(Frame(id));
    RIRERI::CameraNodeData camera;
    camera.mFrameID = Frame(id);
    camera.mGrayImage = image;
    camera.mImagePyramid = TrackingScene::Pyramid(camera.mGrayImage);
    mState.mCameraNodeData.store(Frame(id), camera);
  }

  void detect(OKAVision::int64 id, const std::string& name, int status,
              OKAVision::int32 type = RIRERI::kTargetImage, std::size_t index = 0) {
    detectAt(id, name, status, type,
             sScene->targetPose(mCameras[index], name == "target1" ? 1 : 0));
  }

  // A detection of `name` made on frame `id` at target pose `pose`.
  void detectAt(OKAVision::int64 id, const std::string& name, int status, OKAVision::int32 type,
                const SE3d& pose) {
    DetectorNodeData data;
    data.mFrameID = Frame(id);
    DetectionResult& result = data.mResults[name];
    result.mTargetName = name;
    result.mTargetType = type;
    result.mFrameID = Frame(id);
    result.mStatus = status;
    result.mOrientation = pose.mRotation;
    result.mPosition = pose.mTranslation;
    mState.mDetectorNodeData.store(Frame(id), data);
  }

  // Runs the node on the current frame and returns its record.
  TrackerNodeData run() {
    EXPECT_TRUE(mNode->precondition());
    EXPECT_FALSE(mNode->precondition());  // each frame once
    mNode->process();
    return mState.getLatestTrackerData();
  }

  // Runs the node on frame `id` (camera pose `index`) and returns its record.
  TrackerNodeData step(OKAVision::int64 id, std::size_t index) {
    pushFrame(id, index);
    return run();
  }

  // The frame on which the image tracker last worked on `name`.
  ElementID lastTrackerFrame(const std::string& name) const {
    const auto* data = mNode->imageTracker()->runtimeData(name);
    return data == nullptr ? ElementID() : data->mLastFrame;
  }

  TALVIQ::FrameworkConfig mConfig;
  RIRERI::TargetFrameState mState;
  std::unique_ptr<TrackerNode> mNode;
  std::vector<SE3d> mCameras;
};


TEST_F(TrackerNodeTest, SetUpCopiesTheConfiguredTrackerValues) {
  mConfig.mTrackerImageTargetMaxPointsToTrack.value = {100, 40, 20};
  mConfig.mTrackerImageTargetUseLensDistortionLookup.value = true;
  mConfig.mTrackerImageTargetNCCSearchRange.value = {259, 4};
  mNode->initialize();
  const auto& parameters = mNode->imageTracker()->parameters();
  EXPECT_EQ(parameters.mMaxPointsToTrack, (std::array<OKAVision::int32, 5>{100, 40, 20, 50, 0}));
  EXPECT_EQ(parameters.mNCCSearchRange, (std::array<OKAVision::uint8, 5>{3, 4, 5, 5, 0}));
  EXPECT_TRUE(parameters.mUseLensDistortionLookup);
  // Set-up ran with the constructed values: no lookup table, constructed radii.
  EXPECT_FALSE(mNode->imageTracker()->levelCamera(0).hasUndistortionTable());
  EXPECT_EQ(mNode->imageTracker()->matcher(1).radius(), 5);
}

// Image and CAD detections reach their trackers at any age (frame 10's still on frame 40), QR-code
// detections of frame 10 on frames 10 and 11 only; detections with status 0, of another type or
// of an excluded target never.
TEST_F(TrackerNodeTest, ChoiceFollowsAgeStatusTypeAndExclusion) {
  using RIRERI::kTargetCAD;
  using RIRERI::kTargetImage;
  using RIRERI::kTargetQRCode;
  struct Case {
    OKAVision::int64 frame;
    int status;
    OKAVision::int32 type;   // of the detection
    OKAVision::int32 asked;  // kind of target chosen
    bool handedOver;
  };
  const Case cases[] = {
      {10, 3, kTargetImage, kTargetImage, true},   {11, 3, kTargetImage, kTargetImage, true},
      {12, 3, kTargetImage, kTargetImage, true},   {40, 3, kTargetImage, kTargetImage, true},
      {12, 3, kTargetCAD, kTargetCAD, true},       {10, 0, kTargetImage, kTargetImage, false},
      {11, 3, kTargetQRCode, kTargetQRCode, true}, {12, 3, kTargetQRCode, kTargetQRCode, false},
      {11, 3, kTargetQRCode, kTargetImage, false},  // a QR-code detection is not an image target's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    mState.mDetectorNodeData.clear();
    detect(10, "target0", c.status, c.type);
    mState.setCurrentFrameID(Frame(c.frame));
    mNode->precondition();  // takes the frame (a repeated frame is already taken)
    ASSERT_EQ(mNode->lastFrameID(), Frame(c.frame));
    const TrackerNode::TargetChoice choice = mNode->findTargetsToTrack(c.asked);
    EXPECT_EQ(choice.handOver.count("target0"), c.handedOver ? 1u : 0u);
    EXPECT_EQ(choice.names.count("target0"), c.handedOver ? 1u : 0u);
  }

  auto information = sScene->manager()->getTargetInformation();
  information.at("target0").listed = true;
  ASSERT_TRUE(sScene->manager()->setTargetInformation(information));
  mState.mDetectorNodeData.clear();
  detect(20, "target0", 3);
  mState.setCurrentFrameID(Frame(20));
  ASSERT_TRUE(mNode->precondition());
  EXPECT_TRUE(mNode->findTargetsToTrack(RIRERI::kTargetImage).names.empty());
  information.at("target0").listed = false;
  ASSERT_TRUE(sScene->manager()->setTargetInformation(information));
}

// A detection starts tracking; the target then stays tracked from the node's own output alone;
// without anything to track every image target gets a status-0 record.
TEST_F(TrackerNodeTest, TracksFromADetectionAndKeepsTracking) {
  TrackerNodeData idle = step(0, 0);
  ASSERT_EQ(idle.mResults.size(), 2u);
  for (const auto& entry : idle.mResults) {
    EXPECT_EQ(entry.second.mStatus, RIRERI::kTargetNotFound);
    EXPECT_EQ(entry.second.mTargetName, entry.first);
    EXPECT_EQ(entry.second.mTargetType, RIRERI::kTargetImage);
  }

  detect(1, "target0", 3, RIRERI::kTargetImage, 1);
  for (OKAVision::int64 id = 1; id < 6; ++id) {
    const TrackerNodeData data = step(id, static_cast<std::size_t>(id));
    EXPECT_EQ(data.mFrameID, Frame(id));
    ASSERT_EQ(data.mResults.count("target0"), 1u) << id;
    const TrackingResult& result = data.mResults.at("target0");
    EXPECT_EQ(result.mStatus, RIRERI::kTargetFound) << id;
    EXPECT_GT(result.mNumInliers, 50u);
    EXPECT_FALSE(result.mExtraData.empty());
    const SE3d pose(result.mOrientation, result.mPosition);
    EXPECT_LT(
        sScene->cornerError(pose, sScene->targetPose(mCameras[static_cast<std::size_t>(id)], 0)),
        2.0);
    // target1 was neither tracked nor detected: no record.
    EXPECT_EQ(data.mResults.count("target1"), 0u);
  }
}

// A detection made several frames back (the threaded detector's usual lag) still starts tracking
// on the current frame; once the target is tracked, that detection is no longer handed over, and
// a detection of a tracked target never is.
TEST_F(TrackerNodeTest, OldDetectionStartsTrackingButNeverOverridesATrackedTarget) {
  step(0, 0);
  detect(1, "target0", 3, RIRERI::kTargetImage, 1);
  const TrackerNodeData first = step(5, 3);  // the camera moved on for four frames
  ASSERT_EQ(first.mResults.count("target0"), 1u);
  EXPECT_EQ(first.mResults.at("target0").mStatus, RIRERI::kTargetFound);
  EXPECT_LT(sScene->cornerError(SE3d(first.mResults.at("target0").mOrientation,
                                     first.mResults.at("target0").mPosition),
                                sScene->targetPose(mCameras[3], 0)),
            2.0);

  detect(6, "target0", 3, RIRERI::kTargetImage, 9);  // a pose far from the tracked one
  mState.setCurrentFrameID(Frame(7));
  ASSERT_TRUE(mNode->precondition());
  const TrackerNode::TargetChoice choice = mNode->findTargetsToTrack(RIRERI::kTargetImage);
  EXPECT_EQ(choice.names.count("target0"), 1u);
  EXPECT_EQ(choice.handOver.count("target0"), 0u);
}

// A detection one to four frames old is tracked through the buffered frames since it was made
// (the current frame then follows a track and has its motion); one of the current frame or one
// whose frames are gone is taken on the current frame as it is. The camera pans fast (about 40
// px per frame): a pose two frames old is far from where the target has moved.
TEST_F(TrackerNodeTest, ADetectionIsCarriedThroughTheFramesSinceItWasMade) {
  mCameras = MakeTrajectory(TrajectoryPreset::kFastPan, 30, TrackingScene::kTargetWidth,
                            *sScene->camera());
  struct Case {
    OKAVision::int64 age;
    bool buffered;  // the frames from the detection's on are in the history
    bool carried;
  };
  const Case cases[] = {{0, true, false}, {1, true, true},   {2, true, true},
                        {4, true, true},  {2, false, false}, {6, true, false}};
  OKAVision::int64 base = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "age " << c.age << (c.buffered ? "" : ", not buffered"));
    mNode->initialize();  // a fresh tracker
    mState.mDetectorNodeData.clear();
    mState.mCameraNodeData.clear();
    mState.mTrackerNodeData.clear();
    base += 20;
    const std::size_t first = 2;  // camera pose of the detection's frame
    const OKAVision::int64 current = base + c.age;
    for (OKAVision::int64 id = base; id < current && c.buffered; ++id) {
      pushFrame(id, first + static_cast<std::size_t>(id - base));
    }
    detect(base, "target0", RIRERI::kTargetFound, RIRERI::kTargetImage, first);
    const std::size_t index = first + static_cast<std::size_t>(c.age);
    const TrackerNodeData data = step(current, index);
    ASSERT_EQ(data.mResults.count("target0"), 1u);
    const TrackingResult& result = data.mResults.at("target0");
    const auto* runtime = mNode->imageTracker()->runtimeData("target0");
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->mFrameMotion.has_value(), c.carried);
    if (c.carried || c.age == 0) {
      ASSERT_EQ(result.mStatus, RIRERI::kTargetFound);
      EXPECT_LT(sScene->cornerError(SE3d(result.mOrientation, result.mPosition),
                                    sScene->targetPose(mCameras[index], 0)),
                3.0);
    }
  }
}

// Each detection is taken once: one whose pose is lost on the way, then tried on the frame as
// it is, is not tried again on later frames. And one made before the last frame on which its
// target was tracked never replaces that track, also once the track is lost.
TEST_F(TrackerNodeTest, ADetectionIsTakenOnceAndNeverOverTheNewerTrack) {
  const SE3d truth = sScene->targetPose(mCameras[1], 0);
  const SE3d wrong(truth.mRotation,
                   truth.mTranslation + Eigen::Vector3d(0.6 * TrackingScene::kTargetWidth, 0, 0));
  step(0, 0);
  pushFrame(1, 1);
  detectAt(1, "target0", RIRERI::kTargetFound, RIRERI::kTargetImage, wrong);
  EXPECT_EQ(step(2, 2).mResults.at("target0").mStatus, RIRERI::kTargetNotFound);
  EXPECT_EQ(lastTrackerFrame("target0"), Frame(2));
  EXPECT_EQ(step(3, 3).mResults.at("target0").mStatus, RIRERI::kTargetNotFound);
  EXPECT_EQ(lastTrackerFrame("target0"), Frame(2));  // not tried again

  detect(3, "target0", RIRERI::kTargetFound, RIRERI::kTargetImage, 3);
  for (OKAVision::int64 id = 4; id <= 6; ++id) {
    EXPECT_EQ(step(id, static_cast<std::size_t>(id)).mResults.at("target0").mStatus,
              RIRERI::kTargetFound)
        << id;
  }
  // Made on frame 5 while the target was tracked there, and far off; frame 7 loses the track.
  detectAt(5, "target0", RIRERI::kTargetFound, RIRERI::kTargetImage, wrong);
  pushImage(7, OKAVision::GrayImage(640, 480, OKAVision::PixelGray8{{128}}));
  EXPECT_EQ(run().mResults.at("target0").mStatus, RIRERI::kTargetNotFound);
  EXPECT_EQ(step(8, 8).mResults.at("target0").mStatus, RIRERI::kTargetNotFound);
  EXPECT_EQ(lastTrackerFrame("target0"), Frame(7));

  // A newer detection starts tracking again.
  detect(8, "target0", RIRERI::kTargetFound, RIRERI::kTargetImage, 8);
  EXPECT_EQ(step(9, 9).mResults.at("target0").mStatus, RIRERI::kTargetFound);
}

TEST_F(TrackerNodeTest, GivesTrackedFramesToTheRelocator) {
  auto relocator = std::make_shared<RIRERI::Relocator>();
  relocator->initialize(sScene->manager()->mImageTrackableData, sScene->camera(), 0.5);
  mNode->setRelocator(relocator);
  step(0, 0);
  EXPECT_EQ(relocator->bufferedFrames(), 0u);  // nothing tracked
  detect(1, "target0", 3, RIRERI::kTargetImage, 1);
  step(1, 1);
  ASSERT_EQ(relocator->bufferedFrames(), 1u);
  EXPECT_EQ(relocator->frames().front().mKey, Frame(1));
  EXPECT_EQ(relocator->frames().front().mResults.count("target0"), 1u);
}

TEST_F(TrackerNodeTest, WithoutStateOrConfigurationNothingHappens) {
  TrackerNode node("TrackerNode", nullptr);
  node.initialize();
  EXPECT_EQ(node.imageTracker(), nullptr);
  EXPECT_FALSE(node.precondition());
  node.process();
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
