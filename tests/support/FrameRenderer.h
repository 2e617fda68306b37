#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"
#include "support/TexturedScene.h"

namespace okaapi_test {

// How a frame is formed from the scene's light.
struct RenderOptions {
  int supersampling = 3;     // S x S samples per pixel, averaged (1 to 8)
  double blurSigma = 0.0;    // Gaussian blur of the frame in pixels; 0 for none
  double gain = 1.0;         // grey = gain * light + offset, before noise
  double offset = 0.0;
  double noiseSigma = 0.0;   // additive Gaussian noise in grey levels; 0 for none
  std::uint32_t noiseSeed = 1;  // mixed with the frame index: noise differs per frame
};

// Renders grey camera frames of a TexturedScene through the library's camera model with its lens
// distortion: every sample position of a pixel is unprojected (undistorted) to a ray, the nearest
// plane it meets supplies the texture value (mip-mapped to the sample spacing), and the samples
// of a pixel are averaged, so pixel (u, v) integrates the square u - 0.5 .. u + 0.5 as the
// camera model's pixel-centre convention has it. A scene point X thus appears around the pixel
// that the camera projects T_camera_world X to.
//
// Construction unprojects all sample positions once (S^2 rays per pixel); rendering only reads,
// so one renderer may serve several threads.
class FrameRenderer {
 public:
  // Precondition for use: isValid(). A camera that is not valid (CameraD::isValid) or options out
  // of range give an invalid renderer whose render() returns empty images.
  FrameRenderer(const OKAVision::CameraD& camera, const RenderOptions& options);

  bool isValid() const { return mValid; }
  const OKAVision::CameraD& camera() const { return mCamera; }
  const RenderOptions& options() const { return mOptions; }

  // The light of every pixel (mean texture value of its samples, the background where no plane
  // is hit), before gain, blur and noise. Empty when invalid.
  OKAVision::Image<OKAVision::PixelGrayF> renderLight(const TexturedScene& scene,
                                                      const SE3d& T_camera_world) const;

  // The finished 8-bit frame: light, gain and offset, blur, noise (seeded by the options' seed
  // and `frameIndex`), rounded and clamped to 0..255. Empty when invalid.
  OKAVision::GrayImage render(const TexturedScene& scene, const SE3d& T_camera_world,
                              std::uint32_t frameIndex = 0) const;

  // Depth buffer: the camera-frame depth (z) of the nearest scene point on the ray through each
  // pixel's centre (the camera's undistorted ray of pixel (u, v)), 0 where the ray meets
  // nothing. A camera-frame point depth * (x, y, 1) with (x, y) = camera().unproject(pixel) is
  // the scene point seen at that pixel. Empty when invalid.
  OKAVision::Image<OKAVision::PixelGrayF> renderDepth(const TexturedScene& scene,
                                                      const SE3d& T_camera_world) const;
  // The image motion of every pixel: its position in this frame (camera at T_camera_world)
  // minus the position the scene point seen through its centre had in the frame taken from
  // T_camera_world_before. Rays that hit nothing take a point 100 m away. Row by row, width x
  // height entries; empty when invalid. A point behind the earlier camera gets zero motion.
  std::vector<Eigen::Vector2f> imageMotion(const TexturedScene& scene, const SE3d& T_camera_world,
                                           const SE3d& T_camera_world_before) const;

 private:
  struct PlaneView;  // a plane seen from the current camera pose
  struct Hit;        // where a sample's ray meets the nearest plane

  std::vector<PlaneView> viewsOf(const TexturedScene& scene, const SE3d& T_camera_world) const;
  Hit nearestHit(const std::vector<PlaneView>& views, const Eigen::Vector2d& ray) const;
  double shade(const std::vector<PlaneView>& views, int sx, int sy, double background) const;

  OKAVision::CameraD mCamera;
  RenderOptions mOptions;
  bool mValid = false;
  int mSamplesX = 0;  // width * S
  int mSamplesY = 0;
  std::vector<Eigen::Vector2d> mRays;  // undistorted normalised point of each sample, row by row
};

}  // namespace okaapi_test
