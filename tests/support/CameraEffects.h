#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// A specular highlight: glare on a glossy print, added to the light as a Gaussian spot.
struct SpecularHighlight {
  Eigen::Vector2d centre = Eigen::Vector2d::Zero();  // pixel
  double radius = 40.0;                              // Gaussian sigma in pixels
  double strength = 150.0;                           // grey levels added at the centre
};

// Something thin held between camera and scene (a pen, a finger, a cable): a straight bar with
// soft edges in the frame, drawn over the light before motion blur.
struct OccludingBar {
  Eigen::Vector2d from = Eigen::Vector2d::Zero();  // pixel positions of the bar's ends
  Eigen::Vector2d to = Eigen::Vector2d::Zero();
  double thickness = 12.0;  // pixels
  double grey = 40.0;       // light of the bar
};

// What a real camera does to the light of a scene after the lens has formed it, in the order
// applied by ApplyCameraEffects:
//   highlights -> bars -> motion blur -> gain, offset, contrast, gamma -> defocus blur ->
//   sensor noise -> 8-bit rounding -> JPEG.
// Defaults change nothing. Lens distortion belongs to the camera model (LensCamera).
struct CameraEffects {
  std::vector<SpecularHighlight> highlights;
  std::vector<OccludingBar> bars;
  // Fraction of the frame interval the shutter is open: a pixel is smeared along
  // exposure * (its image motion since the previous frame), centred on its position. 0: none.
  double exposure = 0.0;
  double gain = 1.0;      // v = gain * light + offset
  double offset = 0.0;
  double contrast = 1.0;  // then v = 128 + contrast * (v - 128)
  double gamma = 1.0;     // then v = 255 * (v / 255)^(1 / gamma) for v > 0
  double defocusSigma = 0.0;  // Gaussian blur of the optics in pixels
  double readNoise = 0.0;     // sensor noise: sigma^2 = readNoise^2 + shotNoise * v (grey levels)
  double shotNoise = 0.0;
  int jpegQuality = 0;  // 1..100 compresses the frame as a JPEG and decodes it; 0: none
  std::uint32_t seed = 1;  // noise seed, mixed with the frame index
};

// Frame-to-frame drift of the automatic exposure and tone curve: gain, contrast and gamma wander
// smoothly (two incommensurate sinusoids each, seeded phases) within +- the given amplitudes
// (relative for gain and contrast, absolute for gamma).
struct PhotometricDrift {
  double gainAmplitude = 0.0;      // e.g. 0.25: gain between 0.75 and 1.25 times the base
  double contrastAmplitude = 0.0;
  double gammaAmplitude = 0.0;     // e.g. 0.3: gamma between base - 0.3 and base + 0.3
  double periodFrames = 90.0;      // the slower sinusoid's period
  std::uint32_t seed = 7;
};

// A webcam of ordinary quality: soft optics, read and shot noise, half-open shutter, JPEG 80.
CameraEffects TypicalCameraEffects(std::uint32_t seed = 1);

// `base` with the drift's gain, contrast and gamma at `frameIndex`.
CameraEffects Drifted(const CameraEffects& base, const PhotometricDrift& drift, int frameIndex);

// Applies `effects` to `light` (grey levels 0..255 of the scene, e.g. FrameRenderer::renderLight)
// and returns the 8-bit frame. `motion` is the image motion of each pixel since the previous
// frame (FrameRenderer::imageMotion: width x height entries, row by row); empty for a still
// frame. Noise is seeded by effects.seed and `frameIndex`. Returns an empty image for an empty
// light image, a motion field of the wrong size or effects out of range (non-finite values,
// negative blur, noise or exposure, gamma <= 0, JPEG quality outside 0..100).
OKAVision::GrayImage ApplyCameraEffects(OKAVision::Image<OKAVision::PixelGrayF> light,
                                        const std::vector<Eigen::Vector2f>& motion,
                                        const CameraEffects& effects,
                                        std::uint32_t frameIndex = 0);

// Separable Gaussian blur of a float image in place, edges clamped; nothing for sigma <= 0.
void BlurFloatImage(OKAVision::Image<OKAVision::PixelGrayF>& image, double sigma);

// In-memory JPEG round trip of a grey frame at `quality` (1..100); the frame itself when the
// codec fails.
OKAVision::GrayImage JpegRoundTrip(const OKAVision::GrayImage& frame, int quality);

}  // namespace okaapi_test
