// The tracker node's QR-code step on rendered frames of the committed fixture codes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/TrackerNode.h"
#include "RIRERI/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"
#include "support/QRCodeNodeScene.h"
#include "support/TrackingScene.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

using RIRERI::DetectorNodeData;
using RIRERI::ElementID;
using RIRERI::TrackerNode;
using RIRERI::TrackerNodeData;
using RIRERI::TrackingResult;
using Pose = OKAVision::SE3<double>;

// Frames, detections and tracker records in these tests are all keyed by this frame-key ID, so the
// same number refers to the same frame everywhere.
ElementID Frame(OKAVision::int64 id) { return ElementID(id, ElementID::kFrameKey); }

// A code seen from a slowly moving camera: frame t of a smooth approach with turning roll. The
// distance scales with the code's width so that every code fills a similar part of the frame.
Pose MovingPose(double width, int t) {
  // For width 0.2 and t = 1 the first argument is 0.596 and the fourth 0.22; from t = 1 to t = 8
  // the first argument falls from 2.98 to 2.84 times the width, and the last two arguments scale
  // with the width as well.
  return QRCodeViewPose(3.0 * width - 0.02 * width * t, 0.2 + 0.01 * t, -0.15, 0.2 + 0.02 * t,
                        -0.2 * width, 0.1 * width);
}

// The rendered scene is built once for the suite and shared; each SetUp() builds a new state and a
// new tracker node on it, with the QR-code tracker enabled.
class QRCodeTargetTrackerStepTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { sScene = std::make_unique<QRCodeNodeScene>(); }
  static void TearDownTestSuite() { sScene.reset(); }

  void SetUp() override {
    // The old node holds a raw pointer to the old state, so it is destroyed before mState is
    // replaced; tests that call SetUp() again inside a loop depend on this order.
    mNode.reset();
    ASSERT_TRUE(sScene->isValid());
    // Set before the node is built because the node reads mConfig through its pointer; with this
    // flag off there is no QR-code tracker.
    mConfig.mTrackerQRCodeTargetEnabled.value = true;
    mState = std::make_unique<RIRERI::TargetFrameState>();
    mState->mCamera = sScene->camera();
    // Registers the scene's three codes, and only those.
    mState->mTargetManager = sScene->loadManager(mConfig, QRCodeNodeScene::Names());
    ASSERT_TRUE(mState->mTargetManager);
    mNode = std::make_unique<TrackerNode>("TrackerNode", &mConfig);
    // The state must be set before initialize() so that set-up can use its camera and target
    // manager.
    mNode->setState(mState.get());
    mNode->initialize();
  }

  // Makes `id` the current frame, showing the placed codes.
  void pushFrame(OKAVision::int64 id, const std::vector<QRCodeNodeScene::Placement>& codes) {
    mState->setCurrentFrameID(Frame(id));
    RIRERI::CameraNodeData camera;
    camera.mFrameID = Frame(id);
    camera.mGrayImage = sScene->render(codes);
    // The pyramid is built from the rendered image, so the tracker always works on the frame that
    // the codes were drawn into.
    camera.mImagePyramid = TrackingScene::Pyramid(camera.mGrayImage);
    mState->mCameraNodeData.store(Frame(id), camera);
  }

  // The detector's newest output: `name` found on frame `id` (status `status`) at the
  // model-unit form of the metric pose `pose`.
  void detect(OKAVision::int64 id, const std::string& name, const Pose& pose,
              OKAVision::int32 status = RIRERI::kTargetFound) {
    // Stores a single detection under frame `id`, which may be older than the current frame;
    // freshness tests rely on that gap.
    DetectorNodeData data;
    data.mFrameID = Frame(id);
    RIRERI::DetectionResult& result = data.mResults[name];
    result.mTargetName = name;
    result.mTargetType = RIRERI::kTargetQRCode;
    result.mFrameID = Frame(id);
    result.mStatus = status;
    // The detector reports poses in the code's model units, so the same metric pose gives
    // different stored values for the 0.2 m and the 0.05 m codes.
    const Pose model = ToModelUnits(pose, sScene->width(name));
    result.mOrientation = model.mRotation;
    result.mPosition = model.mTranslation;
    mState->mDetectorNodeData.store(Frame(id), data);
  }

  // Runs one full frame: render and store it, confirm the node accepts it, process it and return
  // the newest tracker record.
  TrackerNodeData step(OKAVision::int64 id, const std::vector<QRCodeNodeScene::Placement>& codes) {
    pushFrame(id, codes);
    // EXPECT rather than ASSERT, so process() still runs and the returned record still shows what
    // happened.
    EXPECT_TRUE(mNode->precondition());
    mNode->process();
    return mState->getLatestTrackerData();
  }

  // Shared by every test in the suite; created in SetUpTestSuite() and released in
  // TearDownTestSuite().
  static inline std::unique_ptr<QRCodeNodeScene> sScene;
  TALVIQ::FrameworkConfig mConfig;
  std::unique_ptr<RIRERI::TargetFrameState> mState;  // fresh for every SetUp()
  std::unique_ptr<TrackerNode> mNode;
};

TEST_F(QRCodeTargetTrackerStepTest, SetUpRegistersEveryCodeOnlyWhenEnabled) {
  ASSERT_NE(mNode->qrCodeTracker(), nullptr);
  const RIRERI::QRCodeTrackerImpl& tracker = *mNode->qrCodeTracker();
  // Exactly the three scene codes are registered, each still waiting for a detection.
  EXPECT_EQ(tracker.targets().size(), 3u);
  for (const std::string& name : QRCodeNodeScene::Names()) {
    ASSERT_NE(tracker.findTarget(name), nullptr) << name;
    EXPECT_EQ(tracker.findTarget(name)->mStatus, RIRERI::QRCodeTargetRuntimeData::kRegistered);
  }
  // Initialised for a pyramid factor of 0.5.
  EXPECT_EQ(tracker.levelCamera(1).width(), 320);
  EXPECT_DOUBLE_EQ(tracker.levelCamera(1).mFocalLength.x(), 300.0);

  // mNode was already built while the flag was on; only the new node sees it off, and it shares
  // the same state.
  mConfig.mTrackerQRCodeTargetEnabled.value = false;
  TrackerNode disabled("TrackerNode", &mConfig);
  disabled.setState(mState.get());
  disabled.initialize();
  EXPECT_EQ(disabled.qrCodeTracker(), nullptr);
}

TEST_F(QRCodeTargetTrackerStepTest, TracksFromADetectionAndPublishesMetricPoses) {
  // Two printed widths: 0.2 m and 0.05 m.
  for (const std::string name : {"alpha", "gamma"}) {
    SCOPED_TRACE(name);
    // Calls SetUp() again so that each code starts from a fresh state and node, apart from the one
    // gtest built before the body.
    SetUp();
    const double width = sScene->width(name);
    // Only frame 1 has a detection; frames 2 to 8 must be tracked from the node's own earlier
    // output.
    detect(1, name, MovingPose(width, 1));
    for (int t = 1; t <= 8; ++t) {
      SCOPED_TRACE(t);
      const Pose truth = MovingPose(width, t);
      const TrackerNodeData data = step(t, {{name, truth}});
      // Each record lists all three registered codes, whether or not they are in view.
      ASSERT_EQ(data.mResults.size(), 3u);
      const TrackingResult& result = data.mResults.at(name);
      EXPECT_EQ(result.mTargetType, RIRERI::kTargetQRCode);
      EXPECT_EQ(result.mTargetName, name);
      ASSERT_EQ(result.mStatus, RIRERI::kTargetFound);
      EXPECT_LT(result.mRMSE, 4.0);
      const Pose tracked(result.mOrientation, result.mPosition);
      EXPECT_LT(sScene->cornerError(name, tracked, truth), 3.0);
      EXPECT_LT((tracked.mTranslation - truth.mTranslation).norm(),
                0.03 * truth.mTranslation.norm());
      // The other codes are not rendered, so each of them must report not found.
      for (const auto& [other, record] : data.mResults) {
        if (other == name) continue;
        EXPECT_EQ(record.mTargetType, RIRERI::kTargetQRCode);
        EXPECT_EQ(record.mStatus, RIRERI::kTargetNotFound) << other;
      }
    }
  }
}

TEST_F(QRCodeTargetTrackerStepTest, OnlyFreshFoundAndIncludedDetectionsStartTracking) {
  const Pose truth = MovingPose(0.2, 0);
  struct Case {
    const char* what;
    OKAVision::int64 detectedOn;
    OKAVision::int32 status;
    bool excluded;
    bool tracked;
  };
  // The current frame is 12: a detection from frame 11 is fresh, one from frame 10 is too old, and
  // the last two cases fail on status or exclusion.
  const Case cases[] = {{"one frame old", 11, RIRERI::kTargetFound, false, true},
                        {"two frames old", 10, RIRERI::kTargetFound, false, false},
                        {"not found", 12, RIRERI::kTargetNotFound, false, false},
                        {"excluded", 12, RIRERI::kTargetFound, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.excluded) {
      TALVIQ::TargetInformation info;
      info.targetName = "alpha";
      info.targetType = RIRERI::kTargetQRCode;
      // Marking alpha as listed in the target information keeps its detection from being handed to
      // the tracker.
      info.listed = true;
      mState->mTargetManager->setTargetInformation({{"alpha", info}});
    }
    detect(c.detectedOn, "alpha", truth, c.status);
    const TrackerNodeData data = step(12, {{"alpha", truth}});
    ASSERT_EQ(data.mResults.size(), 3u);
    for (const auto& [name, record] : data.mResults) {
      EXPECT_EQ(record.mTargetType, RIRERI::kTargetQRCode);
      EXPECT_EQ(record.mTargetName, name);
      // Only alpha is detected or rendered, so it is the only code that can be found.
      const bool tracked = c.tracked && name == "alpha";
      EXPECT_EQ(record.mStatus, tracked ? RIRERI::kTargetFound : RIRERI::kTargetNotFound) << name;
    }
    // Without anything to track the tracker does not run.
    EXPECT_EQ(mNode->qrCodeTracker()->findTarget("alpha")->mStatus,
              c.tracked ? RIRERI::QRCodeTargetRuntimeData::kTracked
                        : RIRERI::QRCodeTargetRuntimeData::kRegistered);
  }
}

TEST_F(QRCodeTargetTrackerStepTest, ALostCodeWaitsForANewDetection) {
  const Pose truth = MovingPose(0.2, 0);
  detect(1, "alpha", truth);
  ASSERT_EQ(step(1, {{"alpha", truth}}).mResults.at("alpha").mStatus, RIRERI::kTargetFound);
  // The code leaves the view: lost, and not tracked again without a detection once it is back.
  EXPECT_EQ(step(2, {}).mResults.at("alpha").mStatus, RIRERI::kTargetNotFound);
  // The frame-1 detection is now two frames old and is not used again, so the visible code stays
  // not found.
  EXPECT_EQ(step(3, {{"alpha", truth}}).mResults.at("alpha").mStatus, RIRERI::kTargetNotFound);
  // A fresh detection on the current frame starts the track again.
  detect(4, "alpha", truth);
  EXPECT_EQ(step(4, {{"alpha", truth}}).mResults.at("alpha").mStatus, RIRERI::kTargetFound);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
