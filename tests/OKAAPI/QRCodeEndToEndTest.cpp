// ctest-labels: threaded
// QR-code targets end to end through the exported interface: target files in a folder, frames
// rendered from the codes and handed to process(), results read with getTrackingResult(). The
// interface always runs the detector on its own thread, so a code is first found on some frame
// after its first appearance; the test waits for that, then follows the codes while they move.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OKAAPI/Private/CameraModel.h"
#include "OKAAPI/TrackingFramework.h"
#include "support/CoreLimit.h"
#include "support/InterfaceImage.h"
#include "support/InterfacePose.h"
#include "support/QRCodeNodeScene.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

using Pose = OKAVision::SE3<double>;

constexpr int kFrames = 24;

class QRCodeEndToEndTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { sScene = std::make_unique<QRCodeNodeScene>(); }
  static void TearDownTestSuite() { sScene.reset(); }

  void SetUp() override {
    ASSERT_TRUE(sScene->isValid());
    mTracking = std::make_unique<TALVIQ::TrackingFramework>();
    ASSERT_TRUE(mTracking->setCameraCalibration(TALVIQ::calibrationFromCamera(*sScene->camera())));
    ASSERT_TRUE(mTracking->setTargetDataPath(sScene->targetDataPath().string()));
    ASSERT_TRUE(mTracking->setTargetNames({"alpha", "gamma"}));
    ASSERT_TRUE(mTracking->initialize());
  }
  void TearDown() override { mTracking.reset(); }

  std::unordered_map<std::string, TALVIQ::ObjectTrackResult> process(
      const OKAVision::GrayImage& frame) {
    EXPECT_TRUE(mTracking->process(okaapi_test::InterfaceImage(frame)));
    return mTracking->getTrackingResult();
  }
  std::unordered_map<std::string, TALVIQ::ObjectTrackResult> process(int t) {
    return process(sScene->render(QRCodeNodeScene::SwingingCodes(t, kFrames)));
  }

  // Shows the first view again and again until the worker's detections of both codes have
  // reached the tracker; false when that does not happen within a few seconds.
  bool startTracking();

  static inline std::unique_ptr<QRCodeNodeScene> sScene;
  std::unique_ptr<TALVIQ::TrackingFramework> mTracking;
};

bool BothTracked(const std::unordered_map<std::string, TALVIQ::ObjectTrackResult>& results) {
  for (const char* name : {"alpha", "gamma"}) {
    const auto found = results.find(name);
    if (found == results.end() || found->second.trackingState != 1) return false;
  }
  return true;
}

bool QRCodeEndToEndTest::startTracking() {
  for (int attempt = 0; attempt < 300; ++attempt) {
    const auto results = process(0);
    EXPECT_EQ(results.size(), 2u);
    for (const auto& [name, result] : results) EXPECT_EQ(result.targetType, 2) << name;
    if (BothTracked(results)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(QRCodeEndToEndTest, CodesAreFoundThenFollowedWithMetricPoses) {
  ASSERT_TRUE(startTracking());

  int tracked[2] = {0, 0};
  for (int t = 1; t <= kFrames; ++t) {
    SCOPED_TRACE(t);
    const auto results = process(t);
    const std::vector<QRCodeNodeScene::Placement> truths =
        QRCodeNodeScene::SwingingCodes(t, kFrames);
    bool all = true;
    for (std::size_t k = 0; k < truths.size(); ++k) {
      const auto& [name, truth] = truths[k];
      const TALVIQ::ObjectTrackResult& result = results.at(name);
      EXPECT_EQ(result.targetType, 2);
      if (result.trackingState != 1) {
        all = false;
        continue;
      }
      ++tracked[k];
      const Pose pose = okaapi_test::PoseFromInterface(result);
      // Metric translation of a 0.2 m and a 0.05 m code (the pose smoother may lag a little).
      EXPECT_LT((pose.mTranslation - truth.mTranslation).norm(), 0.05 * truth.mTranslation.norm())
          << name;
      EXPECT_LT(sScene->cornerError(name, pose, truth), 6.0) << name;
    }
    // A lost code needs the worker's next detection: give it the time of a camera frame.
    if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_GE(tracked[0], kFrames * 95 / 100);
  EXPECT_GE(tracked[1], kFrames * 95 / 100);
}

// Frames of a recording fed back to back with the process held to one core, where the
// detector's worker runs below the feeding thread: every run follows both codes on at least nine
// frames in ten. A code's detection reaches the tracker on the frame after its own at the
// latest, however the core is shared.
TEST_F(QRCodeEndToEndTest, BackToBackOnOneCoreFollowsTheCodesFromTheStart) {
  mTracking.reset();
  std::vector<TALVIQ::Image<3>> frames;
  for (int t = 0; t < kFrames; ++t) {
    frames.push_back(InterfaceImage(sScene->render(QRCodeNodeScene::SwingingCodes(t, kFrames))));
  }
  const CoreLimit limit(1);
  for (int run = 0; run < 5; ++run) {
    TALVIQ::TrackingFramework tracking;
    ASSERT_TRUE(tracking.setCameraCalibration(TALVIQ::calibrationFromCamera(*sScene->camera())));
    ASSERT_TRUE(tracking.setTargetDataPath(sScene->targetDataPath().string()));
    ASSERT_TRUE(tracking.setTargetNames({"alpha", "gamma"}));
    ASSERT_TRUE(tracking.initialize());
    int both = 0;
    for (const TALVIQ::Image<3>& frame : frames) {
      EXPECT_TRUE(tracking.process(frame));
      both += BothTracked(tracking.getTrackingResult()) ? 1 : 0;
    }
    EXPECT_GE(both, (9 * kFrames + 9) / 10) << "run " << run;
  }
}

// Frames of another size than the calibration's (the interface takes RGB frames at their own
// size) give wrong poses but never touch memory outside the frames; tracking starts again on
// frames of the calibrated size.
TEST_F(QRCodeEndToEndTest, FramesOfAnotherSizeAreSurvived) {
  ASSERT_TRUE(startTracking());
  const OKAVision::GrayImage frame = sScene->render(QRCodeNodeScene::SwingingCodes(0, kFrames));
  OKAVision::GrayImage large(960, 720, OKAVision::PixelGray8{{110}});
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) large.at(x + 100, y + 80) = frame.at(x, y);
  }
  const OKAVision::GrayImage frames[] = {frame.getROI(100, 60, 320, 240).clone(), large,
                                         OKAVision::GrayImage(8, 4, OKAVision::PixelGray8{{0}})};
  for (int round = 0; round < 5; ++round) {
    for (const OKAVision::GrayImage& odd : frames) {
      EXPECT_EQ(process(odd).size(), 2u);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_TRUE(startTracking());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
