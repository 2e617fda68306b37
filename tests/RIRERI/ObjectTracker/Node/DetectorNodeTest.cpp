// ctest-labels: threaded
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "RIRERI/ObjectTracker/Node/DetectorNode.h"
#include "support/PlanarScene.h"

namespace {

using okaapi_test::PlacedPicture;
using OKAVision::CameraD;
using OKAVision::GrayImage;
using RIRERI::DetectorNode;
using RIRERI::DetectorNodeData;
using RIRERI::ElementID;
using RIRERI::TargetFrameState;

constexpr double kWidth = 0.2;

// A frame state with a camera, a target manager holding two image targets ("alpha" shown in
// every rendered frame, "beta" never shown) and a configuration as the interface sets it.
class DetectorNodeFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const double none[5] = {0, 0, 0, 0, 0};
    sCamera = std::make_shared<CameraD>(640, 480, 600.0, 600.0, 319.5, 239.5, none);
    sPictureA = okaapi_test::MakeBlockPicture(480, 360, 11);
    sPictureB = okaapi_test::MakeBlockPicture(480, 360, 12);
    sTargetA = okaapi_test::BuildImageTarget("alpha", sPictureA, kWidth);
    sTargetB = okaapi_test::BuildImageTarget("beta", sPictureB, kWidth);
    okaapi_test::PlanarSceneRenderer renderer(*sCamera);
    sFrame = renderer.render(
        okaapi_test::MakeBlockPicture(640, 480, 13),
        {PlacedPicture{&sPictureA, kWidth,
                       okaapi_test::ViewPose(kWidth, 600.0, 320.0, 20.0, 30.0, 40.0)}});
  }
  static void TearDownTestSuite() {
    sTargetA.reset();
    sTargetB.reset();
  }

  void SetUp() override {
    mConfig.mDetectImageTargetEnabled.value = true;
    mState.mCamera = sCamera;
    mState.mTargetManager = std::make_shared<RIRERI::TargetManager>(mConfig);
    mState.mTargetManager->mImageDetectableData["alpha"] = sTargetA;
    mState.mTargetManager->mImageDetectableData["beta"] = sTargetB;
    mState.setCurrentFrameID(TargetFrameState::kBeforeFirstFrame);
  }

  // Pushes a frame with its camera-node record; returns its id.
  ElementID pushFrame() {
    RIRERI::InputFrame input;
    input.mGrayImage = sFrame;
    mState.pushFrame(input);
    const ElementID id = mState.getCurrentFrameID();
    RIRERI::CameraNodeData camera;
    camera.mFrameID = id;
    camera.mGrayImage = sFrame;
    camera.mImagePyramid = std::make_shared<OKAVision::GrayImagePyramid>(4, 0.5);
    camera.mImagePyramid->build(sFrame, false, 5, 1.0, true);
    mState.mCameraNodeData.store(id, camera);
    return id;
  }

  std::unique_ptr<DetectorNode> makeNode(bool threaded) {
    auto node = std::make_unique<DetectorNode>("DetectorNode", threaded, &mConfig);
    node->setState(&mState);
    return node;
  }

  // Visits an inline node for a new frame and returns its stored record.
  std::optional<DetectorNodeData> step(DetectorNode& node) {
    const ElementID id = pushFrame();
    EXPECT_EQ(node.visit(), RIRERI::BaseNode::VisitOutcome::kRanInline);
    return mState.mDetectorNodeData.find(id);
  }

  void setTrackerStatus(const std::string& name, OKAVision::int32 status) {
    RIRERI::TrackerNodeData tracker;
    tracker.mFrameID = mState.getCurrentFrameID();
    tracker.mResults[name].mStatus = status;
    mState.mTrackerNodeData.store(ElementID(mState.getCurrentFrameID().mID + 100, 255), tracker);
  }

  static std::shared_ptr<CameraD> sCamera;
  static GrayImage sPictureA;
  static GrayImage sPictureB;
  static std::shared_ptr<RIRERI::ImageTargetDetectableData> sTargetA;
  static std::shared_ptr<RIRERI::ImageTargetDetectableData> sTargetB;
  static GrayImage sFrame;

  TALVIQ::FrameworkConfig mConfig;
  TargetFrameState mState;
};

std::shared_ptr<CameraD> DetectorNodeFixture::sCamera;
GrayImage DetectorNodeFixture::sPictureA;
GrayImage DetectorNodeFixture::sPictureB;
std::shared_ptr<RIRERI::ImageTargetDetectableData> DetectorNodeFixture::sTargetA;
std::shared_ptr<RIRERI::ImageTargetDetectableData> DetectorNodeFixture::sTargetB;
GrayImage DetectorNodeFixture::sFrame;

TEST_F(DetectorNodeFixture, StoresImageDetectionsPerFrame) {
  auto node = makeNode(false);
  ASSERT_TRUE(node->initalize());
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
  EXPECT_GT(alpha.mNumInliers, 15u);
  EXPECT_GT(alpha.mPosition.z(), 0.0);
  EXPECT_TRUE(alpha.mHomography.allFinite());
  // The unseen target reaches no RANSAC or gets a failed entry.
  if (record->mResults.count("beta") != 0) {
    EXPECT_EQ(record->mResults.at("beta").mStatus, 0);
  }
  EXPECT_FALSE(node->isBusy());
}

TEST_F(DetectorNodeFixture, AcceptsEachFrameOnceAndNeverWhileBusy) {
  auto node = makeNode(false);
  ASSERT_TRUE(node->initalize());
  pushFrame();
  EXPECT_TRUE(node->precondition());
  EXPECT_TRUE(node->isBusy());
  const ElementID accepted = node->lastFrameID();
  // A newer frame while the detection runs is declined and never detected.
  const ElementID newer = pushFrame();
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
  EXPECT_EQ(node->imageDetector()->numberOfTargets(), 0u);
  // No state at all.
  DetectorNode orphan("DetectorNode", false, &mConfig);
  EXPECT_FALSE(orphan.initalize());
}

TEST_F(DetectorNodeFixture, UnusableGridRefusesImageDetection) {
  mConfig.mDetectImageTargetFASTGridBinSize.value = {0, 2};
  EXPECT_FALSE(makeNode(false)->initalize());
  // A one-value list keeps the second grid size.
  mConfig.mDetectImageTargetFASTGridBinSize.value = {3};
  auto node = makeNode(false);
  EXPECT_TRUE(node->initalize());
  EXPECT_EQ(node->imageDetector()->parameters().mFastGridBinSize[0], 3);
  EXPECT_EQ(node->imageDetector()->parameters().mFastGridBinSize[1], 2);
}

TEST_F(DetectorNodeFixture, ThreadedNodeDetectsOnItsWorker) {
  auto node = makeNode(true);
  ASSERT_TRUE(node->initalize());
  const ElementID id = pushFrame();
  ASSERT_EQ(node->visit(), RIRERI::BaseNode::VisitOutcome::kHandedOver);
  // Frames pushed while the worker detects are missed, never queued.
  for (int i = 0; i < 3; ++i) {
    pushFrame();
    const RIRERI::BaseNode::VisitOutcome outcome = node->visit();
    if (outcome == RIRERI::BaseNode::VisitOutcome::kHandedOver) break;
    EXPECT_TRUE(outcome == RIRERI::BaseNode::VisitOutcome::kBusy ||
                outcome == RIRERI::BaseNode::VisitOutcome::kDeclined);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((node->hasPendingWork() || node->isBusy()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::optional<DetectorNodeData> record = mState.mDetectorNodeData.find(id);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->mResults.at("alpha").mStatus, RIRERI::kTargetFound);
  node->stopThread();
}

}  // namespace
