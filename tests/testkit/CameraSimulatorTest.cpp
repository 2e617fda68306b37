#include "support/CameraSimulator.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

#include "support/DeskClutter.h"
#include "support/ImageTestUtils.h"
#include "support/PhotoLikePicture.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;

constexpr double kWidth = 0.2;  // target width in metres

SE3d CameraAt(double x, double y, double z) {
  // The camera looks along +z of the world; the target lies at the world origin.
  return SE3d(Eigen::Quaterniond::Identity(), -Eigen::Vector3d(x, y, z));
}

// The lens camera bends straight lines: a point near the corner of the frame lands a few pixels
// from where an ideal pinhole puts it.
TEST(CameraSimulator, LensCameraHasWebcamBarrelDistortion) {
  const OKAVision::CameraD camera = LensCamera(640, 480, 600.0);
  Eigen::Vector2d pixel;
  ASSERT_TRUE(camera.project(Eigen::Vector3d(0.5, 0.38, 1.0), pixel));
  const Eigen::Vector2d pinhole(319.5 + 300.0, 239.5 + 228.0);
  const double shift = (pixel - pinhole).norm();
  EXPECT_GT(shift, 2.0);
  EXPECT_LT(shift, 20.0);
  EXPECT_LT((pixel - Eigen::Vector2d(319.5, 239.5)).norm(),
            (pinhole - Eigen::Vector2d(319.5, 239.5)).norm());
}

// A sideways step of the camera moves a plane at depth Z by fx * step / Z pixels, and nothing
// moves for a still camera.
TEST(CameraSimulator, ImageMotionOfASidewaysStep) {
  TexturedScene scene;
  scene.addPlanarTarget("t", MakePhotoLikePicture(160, 128, 4), kWidth, SE3d());
  const CameraSimulator camera(LensCamera(160, 120, 150.0, 0.0, 0.0), 1);
  const SE3d now = CameraAt(0.0, 0.0, -0.5);
  const SE3d before = CameraAt(-0.01, 0.0, -0.5);
  const std::vector<Eigen::Vector2f> motion = camera.renderer().imageMotion(scene, now, before);
  ASSERT_EQ(motion.size(), 160u * 120u);
  const Eigen::Vector2f centre = motion[60 * 160 + 80];
  EXPECT_NEAR(centre.x(), -150.0 * 0.01 / 0.5, 0.01);
  EXPECT_NEAR(centre.y(), 0.0, 0.01);
  for (const Eigen::Vector2f& m : camera.renderer().imageMotion(scene, now, now)) {
    ASSERT_LT(m.norm(), 1e-4f);
  }
}

// A moving camera's frame is smeared along the motion: horizontal motion lowers the horizontal
// gradients much more than the vertical ones; a still camera with an open shutter stays sharp.
TEST(CameraSimulator, MovingFramesBlurAlongTheMotion) {
  TexturedScene scene;
  scene.addPlanarTarget("t", MakePhotoLikePicture(320, 256, 6), kWidth, SE3d());
  const CameraSimulator camera(LensCamera(160, 120, 150.0));
  CameraEffects effects;
  effects.exposure = 1.0;
  const SE3d now = CameraAt(0.0, 0.0, -0.2);
  const GrayImage still = camera.render(scene, now, effects);
  const GrayImage stillToo = camera.render(scene, now, now, effects);
  EXPECT_TRUE(SamePixels(still, stillToo));
  const GrayImage moving = camera.render(scene, now, CameraAt(-0.01, 0.0, -0.2), effects);
  auto gradients = [](const GrayImage& f, int dx, int dy) {
    double sum = 0.0;
    for (int y = 30; y < 90; ++y) {
      for (int x = 40; x < 120; ++x) sum += std::abs(f.at(x + dx, y + dy)[0] - f.at(x, y)[0]);
    }
    return sum;
  };
  EXPECT_LT(gradients(moving, 1, 0), 0.6 * gradients(still, 1, 0));
  EXPECT_GT(gradients(moving, 0, 1), 0.75 * gradients(still, 0, 1));
}

// Typical effects keep the picture recognisable: close to the clean frame on average, but not
// equal to it.
TEST(CameraSimulator, TypicalEffectsStayCloseToTheCleanFrame) {
  TexturedScene scene;
  scene.addPlanarTarget("t", MakePhotoLikePicture(320, 256, 8), kWidth, SE3d());
  const CameraSimulator camera(LensCamera(160, 120, 150.0));
  const SE3d pose = CameraAt(0.0, 0.0, -0.25);
  const GrayImage clean = camera.render(scene, pose, CameraEffects());
  const GrayImage real = camera.render(scene, pose, TypicalCameraEffects(3), 5);
  ASSERT_FALSE(real.empty());
  double difference = 0.0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) difference += std::abs(real.at(x, y)[0] - clean.at(x, y)[0]);
  }
  difference /= 160 * 120;
  EXPECT_GT(difference, 1.0);
  EXPECT_LT(difference, 8.0);
}

// Desk clutter surrounds the target but never covers it: the target's pixels are the same with
// and without clutter, the rest of the frame becomes textured.
TEST(DeskClutter, SurroundsButNeverCoversTheTarget) {
  const GrayImage picture = MakePhotoLikePicture(200, 160, 10);
  TexturedScene plain;
  plain.addPlanarTarget("t", picture, kWidth, SE3d());
  TexturedScene cluttered = plain;
  ASSERT_TRUE(AddDeskClutter(cluttered, SE3d(), kWidth, 0.16, 3));
  EXPECT_GT(cluttered.planes().size(), plain.planes().size() + 5);
  const CameraSimulator camera(LensCamera(160, 120, 150.0, 0.0, 0.0), 1);
  const SE3d pose = CameraAt(0.0, 0.0, -0.6);  // the target spans 50 x 40 pixels
  const GrayImage a = camera.render(plain, pose, CameraEffects());
  const GrayImage b = camera.render(cluttered, pose, CameraEffects());
  int changedOutside = 0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      const bool onTarget = std::abs(x - 79.5) < 23 && std::abs(y - 59.5) < 18;
      if (onTarget) {
        ASSERT_EQ(a.at(x, y)[0], b.at(x, y)[0]) << x << " " << y;
      } else if (a.at(x, y)[0] != b.at(x, y)[0]) {
        ++changedOutside;
      }
    }
  }
  EXPECT_GT(changedOutside, 160 * 120 * 3 / 4);
  TexturedScene untouched;
  EXPECT_FALSE(AddDeskClutter(untouched, SE3d(), 0.0, 0.1, 1));
  EXPECT_FALSE(AddDeskClutter(untouched, SE3d(), 0.2, 0.1, 1, 1.0));
  EXPECT_TRUE(untouched.planes().empty());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
