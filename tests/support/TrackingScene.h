#pragma once

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetTrackableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetManager.h"
#include "support/FrameRenderer.h"
#include "support/TexturedScene.h"

namespace okaapi_test {

// A planar image-target scene for tracker tests: authored targets (corner-rich pictures written
// as target files and loaded through a TargetManager), a 640 x 480 camera and a renderer. Each
// target lies in its own place of the scene; poses are T_camera_target of the first target.
class TrackingScene {
 public:
  // Writes and loads `count` targets named "target0", "target1", ... (picture 320 x 240, 0.2 m
  // wide) into a fresh temporary folder; target i lies at x = 0.3 i on the world plane. The
  // camera has the given size (fx = 0.9 width) and a mild lens distortion.
  explicit TrackingScene(int count = 1, int width = 640, int height = 480);
  ~TrackingScene();

  bool isValid() const { return mValid; }
  const std::filesystem::path& targetDataPath() const { return mRoot; }
  const std::shared_ptr<OKAVision::CameraD>& camera() const { return mCamera; }
  const std::shared_ptr<RIRERI::TargetManager>& manager() const { return mManager; }
  std::shared_ptr<const RIRERI::ImageTargetTrackableData> target(int index) const;
  std::string name(int index) const { return "target" + std::to_string(index); }
  int count() const { return mCount; }
  const TexturedScene& scene() const { return mScene; }

  // Pose of target `index` in the camera frame when the camera sees the world from
  // T_camera_world.
  SE3d targetPose(const SE3d& T_camera_world, int index) const;
  // The rendered frame and its pyramid (5 levels, factor 0.5, as the camera node builds it).
  OKAVision::GrayImage render(const SE3d& T_camera_world, std::uint32_t frameIndex = 0) const;
  static std::shared_ptr<OKAVision::GrayImagePyramid> Pyramid(const OKAVision::GrayImage& frame);

  // Mean distance in pixels between the projected corners of target `index` under `pose` and
  // under the true pose.
  double cornerError(const SE3d& pose, const SE3d& truth, int index = 0) const;

  static constexpr double kTargetWidth = 0.2;

 private:
  std::filesystem::path mRoot;
  int mCount = 0;
  bool mValid = false;
  std::shared_ptr<OKAVision::CameraD> mCamera;
  TALVIQ::FrameworkConfig mConfig;
  std::shared_ptr<RIRERI::TargetManager> mManager;
  TexturedScene mScene;
  std::vector<SE3d> mWorldTargets;
  std::unique_ptr<FrameRenderer> mRenderer;
};

// Test fixture base sharing one scene of `kTargets` targets, seen by a camera of kWidth x kHeight
// pixels, across a test suite (the scene is costly to write and load).
template <int kTargets, int kWidth = 640, int kHeight = 480>
class TrackingSceneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sScene = new TrackingScene(kTargets, kWidth, kHeight); }
  static void TearDownTestSuite() {
    delete sScene;
    sScene = nullptr;
  }
  static inline TrackingScene* sScene = nullptr;
};

}  // namespace okaapi_test
