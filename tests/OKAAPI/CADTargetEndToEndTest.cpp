// ctest-labels: opengl;threaded
// A CAD target end to end through the exported interface: a target folder with the box's model,
// edge model and one template of its first view; frames ray-cast along a smooth path and handed
// to process(). The detector runs on its own thread, so the box is first found on some frame
// showing the first view; from then on the edge tracker follows it along the path.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "OKAAPI/Private/CameraModel.h"
#include "OKAAPI/TrackingFramework.h"
#include "support/CADTrackingScene.h"
#include "support/GLTestContext.h"
#include "support/TestPaths.h"
#include "support/TrainedCADTarget.h"

namespace {

using Pose = OKAVision::SE3<double>;
using okaapi_test::CADTrackingScene;

// Fewer, larger steps along the same path in sanitizer builds, which run many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kFrames = 12;
#else
constexpr int kFrames = 30;
#endif

TALVIQ::Image<3> ToInterfaceImage(const OKAVision::GrayImage& gray) {
  TALVIQ::Image<3> image;
  image.width = gray.width();
  image.height = gray.height();
  image.channels = 3;
  image.step = gray.width() * 3;
  image.data.reserve(static_cast<std::size_t>(image.step) * image.height);
  for (int y = 0; y < gray.height(); ++y) {
    for (int x = 0; x < gray.width(); ++x) image.data.insert(image.data.end(), 3, gray.at(x, y)[0]);
  }
  return image;
}

// The interface's CAD pose (y and z axes of the camera flipped, on the left only) as
// T_camera_object of the test kit.
Pose FromInterface(const TALVIQ::ObjectTrackResult& result) {
  const Eigen::Matrix3d flip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
  Eigen::Matrix3d rotation;
  for (int i = 0; i < 9; ++i) rotation(i / 3, i % 3) = result.rotation[static_cast<std::size_t>(i)];
  const Eigen::Vector3d translation(result.translation[0], result.translation[1],
                                    result.translation[2]);
  return Pose(Eigen::Matrix3d(flip * rotation), flip * translation);
}

class CADTargetEndToEndTest : public testing::Test {
 protected:
  void SetUp() override {
    OKA_REQUIRE_GL_CONTEXT();
    mRoot = okaapi_test::MakeTempDir("cad_end_to_end");
    ASSERT_TRUE(okaapi_test::WriteViewTemplateTarget(mRoot, okaapi_test::MakeBoxSolid(), "box",
                                                     mScene.mPoses[0], mScene.mCamera));
    mTracking = std::make_unique<TALVIQ::TrackingFramework>();
    ASSERT_TRUE(mTracking->setCameraCalibration(TALVIQ::calibrationFromCamera(mScene.frameCamera())));
    ASSERT_TRUE(mTracking->setTargetDataPath(mRoot.string()));
    ASSERT_TRUE(mTracking->setTargetNames({"box"}));
    ASSERT_TRUE(mTracking->initialize());
  }
  void TearDown() override {
    mTracking.reset();
    if (!mRoot.empty()) std::filesystem::remove_all(mRoot);
  }

  TALVIQ::ObjectTrackResult process(int frame) {
    EXPECT_TRUE(mTracking->process(ToInterfaceImage(mScene.render(frame, {3.0, 0.0, 0, false}))));
    const auto results = mTracking->getTrackingResult();
    EXPECT_EQ(results.count("box"), 1u);
    return results.count("box") ? results.at("box") : TALVIQ::ObjectTrackResult();
  }

  std::filesystem::path mRoot;
  CADTrackingScene mScene = okaapi_test::MakeCADTrackingScene(okaapi_test::MakeBoxSolid(), kFrames);
  std::unique_ptr<TALVIQ::TrackingFramework> mTracking;
};

TEST_F(CADTargetEndToEndTest, BoxIsDetectedThenFollowedAlongItsPath) {
  bool started = false;
  for (int attempt = 0; attempt < 300 && !started; ++attempt) {
    started = process(0).trackingState == 1;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started) << "the detector's find never reached the tracker";

  int good = 0;
  for (int f = 1; f < kFrames; ++f) {
    const TALVIQ::ObjectTrackResult result = process(f);
    EXPECT_EQ(result.targetType, 3);
    if (result.trackingState != 1) continue;
    const Pose pose = FromInterface(result);
    if (okaapi_test::RotationErrorDegrees(pose, mScene.mPoses[f]) < 3.0 &&
        okaapi_test::RelativeTranslationError(pose, mScene.mPoses[f]) < 0.02) {
      ++good;
    }
  }
  EXPECT_GE(good, (kFrames - 1) * 9 / 10);
}

}  // namespace
