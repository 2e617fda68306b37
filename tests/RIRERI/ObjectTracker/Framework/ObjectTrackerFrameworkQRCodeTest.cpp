// QR-code targets through the whole object-tracker pipeline (camera, detector and tracker nodes)
// with the detector inline ("Detect.ThreadedMode" false), so every run is repeatable.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Image/ColorConversion.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "support/QRCodeNodeScene.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

using Pose = OKAVision::SE3<double>;

// Sets the number of frames in one swing and the base of the 95% threshold: 60 * 95 / 100 gives 57
// frames.
constexpr int kFrames = 60;

class ObjectTrackerFrameworkQRCodeTest : public testing::Test {
 protected:
  // One scene is shared by every test in the suite, so its targets and renderer are built only
  // once.
  static void SetUpTestSuite() { sScene = std::make_unique<QRCodeNodeScene>(); }
  static void TearDownTestSuite() { sScene.reset(); }

  void SetUp() override {
    ASSERT_TRUE(sScene->isValid());
    mConfig.mConfigTargetPath.value = sScene->targetDataPath().string();
    mConfig.mConfigTargetNames.value = {"alpha", "gamma"};
    mConfig.mConfigSequencePlayMode.value = "";
    mConfig.mDetectQRCodeEnabled.value = true;
    mConfig.mTrackerQRCodeTargetEnabled.value = true;
    // With the detector inline, detection and tracking both see the same frame, which the t == 0
    // check relies on.
    mConfig.mDetectThreadedMode.value = false;
    mFramework = std::make_unique<RIRERI::ObjectTrackerFramework>(&mConfig);
    // The camera is taken from the scene, so rendered images and ground-truth poses use the same
    // intrinsics.
    mFramework->frameState()->mCamera = sScene->camera();
    ASSERT_TRUE(mFramework->initialize());
  }

  // Renders frame t of the swing, pushes its gray image together with an RGB copy, runs one
  // framework step and returns the merged results.
  RIRERI::FrameResults process(int t) {
    RIRERI::InputFrame frame;
    frame.mGrayImage = sScene->render(QRCodeNodeScene::SwingingCodes(t, kFrames));
    frame.mColorImage = OKAVision::ConvertGrayToRGB(frame.mGrayImage);
    mFramework->pushFrame(frame);
    mFramework->run();
    return mFramework->getTrackingResult();
  }

  static inline std::unique_ptr<QRCodeNodeScene> sScene;
  TALVIQ::FrameworkConfig mConfig;
  std::unique_ptr<RIRERI::ObjectTrackerFramework> mFramework;
};

TEST_F(ObjectTrackerFrameworkQRCodeTest, CodesAreDetectedThenTrackedWithMetricPoses) {
  // The counters are indexed in the order of SwingingCodes' placements, which this test takes to
  // be exactly two.
  int tracked[2] = {0, 0};
  for (int t = 0; t < kFrames; ++t) {
    SCOPED_TRACE(t);
    const RIRERI::FrameResults results = process(t);
    const std::vector<QRCodeNodeScene::Placement> truths =
        QRCodeNodeScene::SwingingCodes(t, kFrames);
    for (std::size_t k = 0; k < truths.size(); ++k) {
      const auto& [name, truth] = truths[k];
      const auto found = results.find(name);
      ASSERT_NE(found, results.end()) << name;
      const RIRERI::TargetResult& result = found->second;
      EXPECT_EQ(result.mTargetType, RIRERI::kTargetQRCode);
      // The first frame is detected and tracked at once: the detector runs inline.
      if (t == 0) {
        EXPECT_EQ(result.mStatus, RIRERI::kTargetFound) << name;
      }
      if (result.mStatus != RIRERI::kTargetFound) continue;
      ++tracked[k];
      const Pose pose(result.mOrientation, result.mPosition);
      // A found pose must project within 3.0 of the true corners and lie within 3% of the true
      // distance from the camera.
      EXPECT_LT(sScene->cornerError(name, pose, truth), 3.0) << name;
      EXPECT_LT((pose.mTranslation - truth.mTranslation).norm(), 0.03 * truth.mTranslation.norm())
          << name;
    }
  }
  EXPECT_GE(tracked[0], kFrames * 95 / 100);
  EXPECT_GE(tracked[1], kFrames * 95 / 100);
}

TEST_F(ObjectTrackerFrameworkQRCodeTest, ExcludedCodeIsNeitherDetectedNorTracked) {
  TALVIQ::TargetInformation info;
  info.targetName = "gamma";
  info.targetType = RIRERI::kTargetQRCode;
  // Listing gamma through setTargetInformation excludes it, yet it still appears in every frame's
  // results as not found.
  info.listed = true;
  mFramework->frameState()->mTargetManager->setTargetInformation({{"gamma", info}});
  for (int t = 0; t < 3; ++t) {
    const RIRERI::FrameResults results = process(t);
    ASSERT_EQ(results.count("alpha"), 1u);
    EXPECT_EQ(results.at("alpha").mStatus, RIRERI::kTargetFound);
    ASSERT_EQ(results.count("gamma"), 1u);
    EXPECT_EQ(results.at("gamma").mStatus, RIRERI::kTargetNotFound);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
