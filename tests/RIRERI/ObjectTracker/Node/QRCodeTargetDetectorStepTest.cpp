// The detector node's QR-code step on rendered frames of the committed fixture codes.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/DetectorNode.h"
#include "support/DetectorNodeFixture.h"
#include "support/QRCodeNodeScene.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

using RIRERI::DetectionResult;
using RIRERI::DetectorNode;
using RIRERI::DetectorNodeData;
using RIRERI::ElementID;
using Pose = OKAVision::SE3<double>;

// alpha (0.2 m) left of the centre, gamma (0.05 m) right of it; beta is not in view.
const Pose kAlphaPose = QRCodeViewPose(0.7, 0.25, -0.2, 0.3, -0.15, 0.02);
// Both poses are rendered once into sFrame and serve as ground truth for the corner and pose
// checks.
const Pose kGammaPose = QRCodeViewPose(0.2, -0.2, 0.3, -0.5, 0.045, -0.01);

// The scene and its rendered frame are static and shared by the whole suite; each test gets a
// fresh config, state and inline node.
class QRCodeTargetDetectorStepTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sScene = std::make_unique<QRCodeNodeScene>();
    sFrame = sScene->render({{"alpha", kAlphaPose}, {"gamma", kGammaPose}});
  }
  static void TearDownTestSuite() { sScene.reset(); }

  void SetUp() override {
    // Every test stops at once if the scene failed to build.
    ASSERT_TRUE(sScene->isValid());
    mConfig.mDetectQRCodeEnabled.value = true;
    mState.mCamera = sScene->camera();
    mState.mTargetManager = sScene->loadManager(mConfig, QRCodeNodeScene::Names());
    ASSERT_TRUE(mState.mTargetManager);
    // Each test's frame IDs start over from the first frame.
    mState.setCurrentFrameID(RIRERI::TargetFrameState::kBeforeFirstFrame);
    mNode = std::make_unique<DetectorNode>("DetectorNode", false, &mConfig);
    mNode->setState(&mState);
  }

  // Runs the node inline on a new frame showing sFrame and returns the stored record.
  std::optional<DetectorNodeData> step() {
    const ElementID id = PushCameraFrame(mState, sFrame, false);
    EXPECT_EQ(mNode->visit(), RIRERI::BaseNode::VisitOutcome::kRanInline);
    return mState.mDetectorNodeData.find(id);
  }

  // The tracker's newest output: `name` with `status` and the published (metric) pose.
  void setTracked(const std::string& name, OKAVision::int32 status, const Pose& pose) {
    // The record is stored under the current frame, the one pushed last, so the next step() sees
    // it as the tracker's newest output.
    RIRERI::TrackerNodeData tracker;
    RIRERI::TrackingResult& result = tracker.mResults[name];
    result.mTargetType = RIRERI::kTargetQRCode;
    result.mStatus = status;
    result.mOrientation = pose.mRotation;
    result.mPosition = pose.mTranslation;
    mState.mTrackerNodeData.store(mState.getCurrentFrameID(), tracker);
  }

  void exclude(const std::string& name) {
    TALVIQ::TargetInformation info;
    info.targetName = name;
    info.targetType = RIRERI::kTargetQRCode;
    info.listed = true;
    mState.mTargetManager->setTargetInformation({{name, info}});
  }

  static inline std::unique_ptr<QRCodeNodeScene> sScene;
  static inline OKAVision::GrayImage sFrame;
  TALVIQ::FrameworkConfig mConfig;
  RIRERI::TargetFrameState mState;
  std::unique_ptr<DetectorNode> mNode;
};

// The four corners a QR record carries in the first eight values of its homography.
std::array<Eigen::Vector2d, 4> RecordCorners(const DetectionResult& result) {
  // The homography's nine values are read row-major, value i at row i/3, column i%3, and corner k
  // takes values 2k and 2k+1; for k = 2 that is (1,1) and (1,2), for k = 3 (2,0) and (2,1).
  std::array<Eigen::Vector2d, 4> corners;
  for (int k = 0; k < 4; ++k) {
    corners[static_cast<std::size_t>(k)] =
        Eigen::Vector2d(result.mHomography((2 * k) / 3, (2 * k) % 3),
                        result.mHomography((2 * k + 1) / 3, (2 * k + 1) % 3));
  }
  return corners;
}

// Largest pixel distance between the recorded corners and the true corners of a square of side
// width, centred in its z = 0 plane, placed by truth and projected.
double WorstCornerError(const OKAVision::CameraD& camera, const DetectionResult& result,
                        const Pose& truth, double width) {
  const double h = 0.5 * width;
  const Eigen::Vector3d model[4] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
  const std::array<Eigen::Vector2d, 4> corners = RecordCorners(result);
  double worst = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    Eigen::Vector2d expected;
    // A corner that does not project returns 1e9, which fails any caller's bound.
    if (!camera.project(truth.transform(model[k]), expected)) return 1e9;
    worst = std::max(worst, (corners[k] - expected).norm());
  }
  return worst;
}

TEST_F(QRCodeTargetDetectorStepTest, SetUpConfiguresTheDetectorAndRegistersEveryCode) {
  mConfig.mDetectQRCodeRectThetaThresh.value = 2.25;
  mConfig.mDetectQRCodeBinaryThresholdVal.value = {100, 356};  // low byte of 356 is 100
  ASSERT_TRUE(mNode->initalize());
  ASSERT_NE(mNode->qrCodeDetector(), nullptr);
  const RIRERI::QRCodeDetectorImpl& detector = *mNode->qrCodeDetector();
  EXPECT_EQ(detector.camera(), mState.mCamera);
  EXPECT_EQ(detector.parameters().mRectThetaThresh, 2.25);
  // Both thresholds end up 100, since the second keeps only its low byte.
  EXPECT_EQ(detector.parameters().mBinaryThresholdVal, (std::vector<OKAVision::uint8>{100, 100}));
  // A non-zero cross ratio shows the expected value was computed during set-up.
  EXPECT_NE(detector.expectedCrossRatio(), 0.0);

  // A second set-up starts from a new detector: the thresholds are not appended twice.
  ASSERT_TRUE(mNode->initalize());
  // Two thresholds, not four, show the second set-up did not add to the first.
  EXPECT_EQ(mNode->qrCodeDetector()->parameters().mBinaryThresholdVal.size(), 2u);
}

TEST_F(QRCodeTargetDetectorStepTest, SetUpOutcomeWithoutCodesOrWithQRCodeDetectionOff) {
  // With QR detection off no detector is built and set-up fails.
  mConfig.mDetectQRCodeEnabled.value = false;
  EXPECT_FALSE(mNode->initalize());
  EXPECT_EQ(mNode->qrCodeDetector(), nullptr);

  mConfig.mDetectQRCodeEnabled.value = true;
  // An empty target manager gives a detector but nothing to register, so set-up fails unless
  // map-target tracking is on.
  mState.mTargetManager = std::make_shared<RIRERI::TargetManager>(mConfig);
  EXPECT_FALSE(mNode->initalize());
  EXPECT_NE(mNode->qrCodeDetector(), nullptr);
  mConfig.mConfigMapTargetTrackerEnabled.value = true;
  EXPECT_TRUE(mNode->initalize());
}

TEST_F(QRCodeTargetDetectorStepTest, RecordsFoundAndMissingCodesWithCornersAndModelUnitPoses) {
  ASSERT_TRUE(mNode->initalize());
  const std::optional<DetectorNodeData> record = step();
  ASSERT_TRUE(record.has_value());
  const ElementID frame = mState.getCurrentFrameID();
  EXPECT_EQ(record->mFrameID, frame);
  // Three records: alpha and gamma found, and beta, which is out of view, reported not found.
  ASSERT_EQ(record->mResults.size(), 3u);

  for (const auto& [name, truth] : {std::make_pair(std::string("alpha"), kAlphaPose),
                                    std::make_pair(std::string("gamma"), kGammaPose)}) {
    SCOPED_TRACE(name);
    const DetectionResult& result = record->mResults.at(name);
    EXPECT_EQ(result.mTargetType, RIRERI::kTargetQRCode);
    EXPECT_EQ(result.mTargetName, name);
    ASSERT_EQ(result.mStatus, RIRERI::kTargetFound);
    EXPECT_EQ(result.mFrameID, frame);
    // QR results carry no inlier count.
    EXPECT_EQ(result.mNumInliers, 0u);
    EXPECT_LT(result.mRMSE, 0.0035);
    const double width = sScene->width(name);
    // Each corner within 3 px of its projected true position.
    EXPECT_LT(WorstCornerError(*sScene->camera(), result, truth, width), 3.0);
    // Model units: the translation times the printed width is the metric one.
    EXPECT_LT((result.mPosition * width - truth.mTranslation).norm(),
              0.03 * truth.mTranslation.norm());
    // Orientation within 0.05 rad of the rendered one.
    EXPECT_LT(result.mOrientation.angularDistance(truth.mRotation), 0.05);
  }
  const DetectionResult& beta = record->mResults.at("beta");
  EXPECT_EQ(beta.mTargetType, RIRERI::kTargetQRCode);
  EXPECT_EQ(beta.mTargetName, "beta");
  EXPECT_EQ(beta.mStatus, RIRERI::kTargetNotFound);
}

TEST_F(QRCodeTargetDetectorStepTest, TrackedAndExcludedCodesAreNotLookedFor) {
  ASSERT_TRUE(mNode->initalize());
  // alpha tracked (status 3, published pose), gamma excluded.
  setTracked("alpha", RIRERI::kTargetFound, kAlphaPose);
  exclude("gamma");
  std::optional<DetectorNodeData> record = step();
  ASSERT_TRUE(record.has_value());
  // Neither tracked alpha nor excluded gamma gets an entry; only beta is searched, and not found.
  EXPECT_EQ(record->mResults.count("alpha"), 0u);
  EXPECT_EQ(record->mResults.count("gamma"), 0u);
  ASSERT_EQ(record->mResults.count("beta"), 1u);
  EXPECT_EQ(record->mResults.at("beta").mStatus, RIRERI::kTargetNotFound);

  // A lost code (status 0) is looked for again.
  setTracked("alpha", RIRERI::kTargetNotFound, kAlphaPose);
  record = step();
  ASSERT_TRUE(record.has_value());
  ASSERT_EQ(record->mResults.count("alpha"), 1u);
  EXPECT_EQ(record->mResults.at("alpha").mStatus, RIRERI::kTargetFound);
}

TEST_F(QRCodeTargetDetectorStepTest, NothingToLookForLeavesTheFrameWithoutResults) {
  ASSERT_TRUE(mNode->initalize());
  // Every code is excluded, so no code is searched.
  for (const std::string& name : QRCodeNodeScene::Names()) exclude(name);
  const std::optional<DetectorNodeData> record = step();
  ASSERT_TRUE(record.has_value());
  // A record is still stored for the frame, but with no results, and its own frame ID is not set
  // to the current frame.
  EXPECT_TRUE(record->mResults.empty());
  EXPECT_NE(record->mFrameID, mState.getCurrentFrameID());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
