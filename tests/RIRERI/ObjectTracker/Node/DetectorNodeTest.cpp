/*
 * Tests DetectorNode through DetectorNodeFixture, where makeNode(false) builds a node that runs
 * inline, step() pushes a frame, visits and returns the record stored under that frame in
 * mState.mDetectorNodeData, and pushFrame() only pushes. They check the image-target results for
 * the visible target "alpha", the precondition/process handshake that accepts one frame at a time,
 * skipping of tracked and excluded targets, the good-detection inlier threshold, frames lacking
 * camera data, and what initalize() returns under different configurations, target managers and
 * grid sizes.
 */
#include <gtest/gtest.h>

#include <optional>

#include "support/DetectorNodeFixture.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::DetectorNodeFixture;
using RIRERI::DetectorNode;
using RIRERI::DetectorNodeData;
using RIRERI::ElementID;

TEST_F(DetectorNodeFixture, StoresImageDetectionsPerFrame) {
  auto node = makeNode(false);
  ASSERT_TRUE(node->initalize());
  // The fixture registers two image targets; only "alpha" is in view.
  EXPECT_EQ(node->imageDetector()->numberOfTargets(), 2u);
  const std::optional<DetectorNodeData> record = step(*node);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->mFrameID, mState.getCurrentFrameID());
  ASSERT_EQ(record->mResults.count("alpha"), 1u);
  const RIRERI::DetectionResult& alpha = record->mResults.at("alpha");
  EXPECT_EQ(alpha.mStatus, RIRERI::kTargetFound);
  EXPECT_EQ(alpha.mTargetType, RIRERI::kTargetImage);
  EXPECT_EQ(alpha.mTargetName, "alpha");
  EXPECT_EQ(alpha.mFrameID, mState.getCurrentFrameID());
  // More than 15 inliers and a positive z (in front of the camera) show a real pose was estimated.
  EXPECT_GT(alpha.mNumInliers, 15u);
  EXPECT_GT(alpha.mPosition.z(), 0.0);
  EXPECT_TRUE(alpha.mHomography.allFinite());
  // The unseen target reaches no RANSAC or gets a failed entry.
  if (record->mResults.count("beta") != 0) {
    EXPECT_EQ(record->mResults.at("beta").mStatus, 0);
  }
  // An inline run leaves the node idle once the record is stored.
  EXPECT_FALSE(node->isBusy());
}

TEST_F(DetectorNodeFixture, AcceptsEachFrameOnceAndNeverWhileBusy) {
  auto node = makeNode(false);
  ASSERT_TRUE(node->initalize());
  pushFrame();
  // precondition() accepts the new frame, marks the node busy and remembers the frame as
  // lastFrameID.
  EXPECT_TRUE(node->precondition());
  EXPECT_TRUE(node->isBusy());
  const ElementID accepted = node->lastFrameID();
  // A newer frame while the detection runs is declined and never detected.
  const ElementID newer = pushFrame();
  // While busy the newer frame is refused and lastFrameID stays on the accepted one.
  EXPECT_FALSE(node->precondition());
  EXPECT_EQ(node->lastFrameID(), accepted);
  node->process();
  EXPECT_FALSE(node->isBusy());
  EXPECT_TRUE(mState.mDetectorNodeData.find(accepted).has_value());
  // Now the newest frame is taken, once.
  EXPECT_TRUE(node->precondition());
  EXPECT_EQ(node->lastFrameID(), newer);
  node->process();
  EXPECT_FALSE(node->precondition());
  EXPECT_FALSE(node->precondition());
}

TEST_F(DetectorNodeFixture, SkipsTrackedAndExcludedTargets) {
  auto node = makeNode(false);
  ASSERT_TRUE(node->initalize());
  struct Case {
    OKAVision::int32 trackerStatus;
    bool excluded;
    bool detected;
  };
  // Tracker status 3 (tracked) skips alpha, status 0 lets it be searched, and an excluded target
  // (listed true) is skipped even when lost.
  for (const Case& c : {Case{3, false, false}, Case{0, false, true}, Case{0, true, false}}) {
    SCOPED_TRACE(c.trackerStatus);
    setTrackerStatus("alpha", c.trackerStatus);
    TALVIQ::TargetInformation info;
    info.targetName = "alpha";
    info.targetType = RIRERI::kTargetImage;
    info.listed = c.excluded;
    mState.mTargetManager->setTargetInformation({{"alpha", info}});
    const std::optional<DetectorNodeData> record = step(*node);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->mResults.count("alpha") != 0, c.detected);
  }
}

TEST_F(DetectorNodeFixture, NegativeGoodDetectionThresholdReportsNothingFound) {
  // With a threshold of -1 alpha still gets inliers yet is reported not found.
  mConfig.mDetectImageTargetMinInlierForGoodDetect.value = -1;
  auto node = makeNode(false);
  ASSERT_TRUE(node->initalize());
  const std::optional<DetectorNodeData> record = step(*node);
  ASSERT_TRUE(record.has_value());
  ASSERT_EQ(record->mResults.count("alpha"), 1u);
  EXPECT_GT(record->mResults.at("alpha").mNumInliers, 0u);
  EXPECT_EQ(record->mResults.at("alpha").mStatus, RIRERI::kTargetNotFound);
}

TEST_F(DetectorNodeFixture, FrameWithoutCameraDataGetsNoRecord) {
  auto node = makeNode(false);
  ASSERT_TRUE(node->initalize());
  // An empty InputFrame gets no CameraNodeData, so the inline visit runs but stores no detection
  // record and leaves the node idle.
  RIRERI::InputFrame input;
  mState.pushFrame(input);
  EXPECT_EQ(node->visit(), RIRERI::BaseNode::VisitOutcome::kRanInline);
  EXPECT_FALSE(mState.mDetectorNodeData.find(mState.getCurrentFrameID()).has_value());
  EXPECT_FALSE(node->isBusy());
}

TEST_F(DetectorNodeFixture, InitialisationOutcomes) {
  // No image target loaded: false unless map-target tracking is on.
  mState.mTargetManager->mImageDetectableData.clear();
  EXPECT_FALSE(makeNode(false)->initalize());
  mConfig.mConfigMapTargetTrackerEnabled.value = true;
  EXPECT_TRUE(makeNode(false)->initalize());
  // No target manager: the map-target tracking value.
  mState.mTargetManager.reset();
  EXPECT_TRUE(makeNode(false)->initalize());
  mConfig.mConfigMapTargetTrackerEnabled.value = false;
  EXPECT_FALSE(makeNode(false)->initalize());
  // Image detection off: nothing registered.
  SetUp();
  mConfig.mDetectImageTargetEnabled.value = false;
  auto node = makeNode(false);
  EXPECT_FALSE(node->initalize());
  // With image detection off the node still has an image detector, just with no targets.
  EXPECT_EQ(node->imageDetector()->numberOfTargets(), 0u);
  // No state at all.
  DetectorNode orphan("DetectorNode", false, &mConfig);
  EXPECT_FALSE(orphan.initalize());
}

TEST_F(DetectorNodeFixture, UnusableGridRefusesImageDetection) {
  // A zero bin size makes the grid unusable, and initalize() fails.
  mConfig.mDetectImageTargetFASTGridBinSize.value = {0, 2};
  EXPECT_FALSE(makeNode(false)->initalize());
  // A one-value list keeps the second grid size.
  mConfig.mDetectImageTargetFASTGridBinSize.value = {3};
  auto node = makeNode(false);
  EXPECT_TRUE(node->initalize());
  EXPECT_EQ(node->imageDetector()->parameters().mFastGridBinSize[0], 3);
  EXPECT_EQ(node->imageDetector()->parameters().mFastGridBinSize[1], 2);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
