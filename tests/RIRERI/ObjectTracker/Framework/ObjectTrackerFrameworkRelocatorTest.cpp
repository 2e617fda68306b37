// The relocator inside the framework: created from "Detect.Relocator.Enabled", fed by the tracker
// node and asked by the detector node before it detects a lost image target.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Detector/Relocator/Relocator.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "RIRERI/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "support/TrackingScene.h"
#include "support/Trajectory.h"

namespace okaapi_test {
namespace {

using RIRERI::DetectorNodeData;
using RIRERI::ElementID;
using RIRERI::ObjectTrackerFramework;
using RIRERI::TrackerNodeData;

class ObjectTrackerFrameworkRelocatorTest : public TrackingSceneTest<1> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sScene->isValid());
    mConfig.mConfigTargetPath.value = sScene->targetDataPath().string();
    mConfig.mConfigTargetNames.value = {"target0"};
    mConfig.mConfigSequencePlayMode.value = "";
    mConfig.mDetectImageTargetEnabled.value = true;
    mConfig.mTrackerImageTargetEnabled.value = true;
    mConfig.mDetectThreadedMode.value = false;  // detector and tracker see the same frame
    mView = MakeTrajectory(TrajectoryPreset::kStatic, 1, TrackingScene::kTargetWidth,
                           *sScene->camera())
                .front();
  }

  ObjectTrackerFramework& make(bool relocator) {
    mConfig.mDetectRelocatorEnabled.value = relocator;
    mFramework = std::make_unique<ObjectTrackerFramework>(&mConfig);
    mFramework->frameState()->mCamera = sScene->camera();
    EXPECT_TRUE(mFramework->initialize());
    return *mFramework;
  }

  // Pushes `image` and runs one step; returns the frame's id.
  ElementID step(const OKAVision::GrayImage& image) {
    RIRERI::InputFrame frame;
    frame.mGrayImage = image;
    const ElementID id = ElementID::Frame(mFramework->pushFrame(frame));
    mFramework->run();
    return id;
  }

  int trackedStatus(const ElementID& id) const {
    const std::optional<TrackerNodeData> record = mFramework->frameState()->mTrackerNodeData.find(id);
    if (!record || record->mResults.count("target0") == 0) return -1;
    return record->mResults.at("target0").mStatus;
  }

  TALVIQ::FrameworkConfig mConfig;
  std::unique_ptr<ObjectTrackerFramework> mFramework;
  SE3d mView;
};

TEST_F(ObjectTrackerFrameworkRelocatorTest, CreatedOnlyWhenEnabled) {
  EXPECT_EQ(make(false).relocator(), nullptr);
  ASSERT_NE(make(true).relocator(), nullptr);
  ASSERT_NE(mFramework->relocator()->tracker(), nullptr);
  EXPECT_NE(mFramework->relocator()->tracker()->runtimeData("target0"), nullptr);
}

// The target is tracked, lost on a blank frame and shown again from the same view. With the
// relocator the detector record of that frame carries the relocator's pose (no homography: the
// image detector did not run on it); without it the image detector finds the target.
TEST_F(ObjectTrackerFrameworkRelocatorTest, LostTargetIsRestoredThroughTheRelocator) {
  for (const bool withRelocator : {true, false}) {
    SCOPED_TRACE(withRelocator ? "relocator" : "detector only");
    make(withRelocator);
    const ElementID first = step(sScene->render(mView, 1));
    ASSERT_EQ(trackedStatus(first), RIRERI::kTargetFound);
    if (withRelocator) {
      EXPECT_EQ(mFramework->relocator()->bufferedFrames(), 1u);
    }

    const ElementID blank = step(OKAVision::GrayImage(640, 480, OKAVision::PixelGray8{{128}}));
    EXPECT_EQ(trackedStatus(blank), RIRERI::kTargetNotFound);

    const ElementID again = step(sScene->render(mView, 7));
    const std::optional<DetectorNodeData> detection =
        mFramework->frameState()->mDetectorNodeData.find(again);
    ASSERT_TRUE(detection.has_value());
    ASSERT_EQ(detection->mResults.count("target0"), 1u);
    const RIRERI::DetectionResult& result = detection->mResults.at("target0");
    EXPECT_EQ(result.mStatus, RIRERI::kTargetFound);
    EXPECT_EQ(result.mFrameID, again);
    EXPECT_EQ(result.mHomography.isZero(), withRelocator);
    EXPECT_LT(sScene->cornerError(SE3d(result.mOrientation, result.mPosition),
                                  sScene->targetPose(mView, 0)),
              2.0);
    // The tracker takes the fresh detection in the same frame.
    EXPECT_EQ(trackedStatus(again), RIRERI::kTargetFound);
    // The restored frame itself is not buffered.
    if (withRelocator) {
      EXPECT_EQ(mFramework->relocator()->bufferedFrames(), 1u);
    }
  }
}

}  // namespace
}  // namespace okaapi_test
