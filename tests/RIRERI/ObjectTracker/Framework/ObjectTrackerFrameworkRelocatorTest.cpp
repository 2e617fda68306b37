// ctest-labels: threaded
// The relocator inside the framework: created from "Detect.Relocator.Enabled", fed by the tracker
// node and asked by the detector node before it detects a lost image target.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Detector/Relocator/Relocator.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "RIRERI/ObjectTracker/Node/DetectorNode.h"
#include "RIRERI/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "support/TrackingScene.h"
#include "support/Trajectory.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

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

  // Waits (up to 20 s) until the threaded detector has finished its frame.
  bool waitForDetector() const {
    const auto* detector = dynamic_cast<const RIRERI::DetectorNode*>(mFramework->detectorNode());
    if (detector == nullptr) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (detector->isBusy()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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

// With the detector on its own thread, the relocator is fed on the stepping thread and asked on
// the worker. Each frame is given time to be detected; the tracker then takes the relocator's
// pose from the detector record of the frame before.
TEST_F(ObjectTrackerFrameworkRelocatorTest, ThreadedDetectorRestoresThroughTheRelocator) {
  mConfig.mDetectThreadedMode.value = true;
  make(true);
  ASSERT_TRUE(mFramework->detectorNode()->isThreaded());
  const auto stepAndWait = [this](const OKAVision::GrayImage& image) {
    const ElementID id = step(image);
    EXPECT_TRUE(waitForDetector());
    return id;
  };
  stepAndWait(sScene->render(mView, 1));  // detected
  ASSERT_EQ(trackedStatus(stepAndWait(sScene->render(mView, 2))), RIRERI::kTargetFound);
  EXPECT_GE(mFramework->relocator()->bufferedFrames(), 1u);
  const OKAVision::GrayImage blank(640, 480, OKAVision::PixelGray8{{128}});
  EXPECT_EQ(trackedStatus(stepAndWait(blank)), RIRERI::kTargetNotFound);
  stepAndWait(blank);  // the tracker's newest record now says lost: the detector looks again

  const ElementID again = stepAndWait(sScene->render(mView, 5));
  const std::optional<DetectorNodeData> detection =
      mFramework->frameState()->mDetectorNodeData.find(again);
  ASSERT_TRUE(detection.has_value());
  ASSERT_EQ(detection->mResults.count("target0"), 1u);
  EXPECT_EQ(detection->mResults.at("target0").mStatus, RIRERI::kTargetFound);
  EXPECT_TRUE(detection->mResults.at("target0").mHomography.isZero());
  EXPECT_EQ(trackedStatus(stepAndWait(sScene->render(mView, 6))), RIRERI::kTargetFound);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
