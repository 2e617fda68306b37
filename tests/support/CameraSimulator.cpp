/*
 * Connects FrameRenderer to ApplyCameraEffects. The renderer supplies the lens-distorted light
 * image and, for a moving camera, each pixel's image motion. The effects then turn these into an
 * 8-bit frame.
 */
#include "support/CameraSimulator.h"

namespace okaapi_test {

namespace {

// RenderOptions stays at its defaults apart from the supersampling factor.
RenderOptions LightOnly(int supersampling) {
  RenderOptions options;
  options.supersampling = supersampling;
  return options;
}

}  // namespace

OKAVision::CameraD LensCamera(int width, int height, double fx, double k1, double k2) {
  const double coefficients[5] = {k1, k2, 0.0, 0.0, 0.0};
  // The principal point is the middle of the pixel grid, (319.5, 239.5) for 640 x 480. Only the
  // first two distortion coefficients are set.
  return OKAVision::CameraD(width, height, fx, fx, 0.5 * (width - 1), 0.5 * (height - 1),
                            coefficients);
}

CameraSimulator::CameraSimulator(const OKAVision::CameraD& camera, int supersampling)
    : mRenderer(camera, LightOnly(supersampling)) {}

OKAVision::GrayImage CameraSimulator::render(const TexturedScene& scene,
                                             const SE3d& T_camera_world,
                                             const CameraEffects& effects,
                                             std::uint32_t frameIndex) const {
  // An invalid camera or supersampling returns an empty frame before anything is rendered.
  if (!isValid()) return OKAVision::GrayImage();
  return ApplyCameraEffects(mRenderer.renderLight(scene, T_camera_world), {}, effects,
                            frameIndex);
}

OKAVision::GrayImage CameraSimulator::render(const TexturedScene& scene,
                                             const SE3d& T_camera_world,
                                             const SE3d& T_camera_world_previous,
                                             const CameraEffects& effects,
                                             std::uint32_t frameIndex) const {
  if (!isValid()) return OKAVision::GrayImage();
  std::vector<Eigen::Vector2f> motion;
  // Motion is computed only while the shutter is open. Otherwise the empty field makes
  // ApplyCameraEffects skip the blur, and the previous pose is unused.
  if (effects.exposure > 0.0) {
    motion = mRenderer.imageMotion(scene, T_camera_world, T_camera_world_previous);
  }
  return ApplyCameraEffects(mRenderer.renderLight(scene, T_camera_world), motion, effects,
                            frameIndex);
}

}  // namespace okaapi_test
