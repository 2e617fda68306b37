#pragma once

#include <cstdint>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"
#include "support/CameraEffects.h"
#include "support/FrameRenderer.h"
#include "support/TexturedScene.h"

namespace okaapi_test {

// A camera of `width` x `height` pixels, fx = fy = `fx`, centred principal point and a lens
// with radial distortion k1, k2 (the default is the barrel distortion of a webcam, about 3
// pixels at the corners of a 640 x 480 frame with fx 600).
OKAVision::CameraD LensCamera(int width, int height, double fx, double k1 = -0.06,
                              double k2 = 0.02);

// Realistic camera frames of a TexturedScene: FrameRenderer's light (lens distortion of the
// camera model, supersampled) finished by CameraEffects. Ground truth stays the pose passed in:
// motion blur is centred on it.
//
// Usage:
//   TexturedScene scene;  scene.addPlanarTarget("t", MakePhotoLikePicture(800, 640, 2), 0.2, pose);
//   AddDeskClutter(scene, pose, 0.2, 0.16, 5);
//   CameraSimulator camera(LensCamera(640, 480, 600.0));
//   CameraEffects effects = TypicalCameraEffects();
//   GrayImage still = camera.render(scene, T_camera_world, effects, frame);
//   GrayImage moving = camera.render(scene, T_camera_world, T_camera_world_previous, effects, frame);
//
// Construction unprojects every sample once; rendering only reads, so one simulator may serve
// several threads.
class CameraSimulator {
 public:
  // Precondition for use: isValid() (a valid camera, supersampling 1..8).
  explicit CameraSimulator(const OKAVision::CameraD& camera, int supersampling = 2);

  bool isValid() const { return mRenderer.isValid(); }
  const OKAVision::CameraD& camera() const { return mRenderer.camera(); }
  const FrameRenderer& renderer() const { return mRenderer; }

  // A frame of a still camera at T_camera_world (no motion blur). Empty when invalid or when
  // the effects are out of range (ApplyCameraEffects).
  OKAVision::GrayImage render(const TexturedScene& scene, const SE3d& T_camera_world,
                              const CameraEffects& effects, std::uint32_t frameIndex = 0) const;

  // A frame of a moving camera now at T_camera_world, one frame interval after
  // T_camera_world_previous: motion blur along each pixel's image motion, effects.exposure long.
  OKAVision::GrayImage render(const TexturedScene& scene, const SE3d& T_camera_world,
                              const SE3d& T_camera_world_previous, const CameraEffects& effects,
                              std::uint32_t frameIndex = 0) const;

 private:
  FrameRenderer mRenderer;
};

}  // namespace okaapi_test
