#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "support/CameraEffects.h"
#include "support/QRCodeTestKit.h"

// Photo-like QR-code frames: codes printed on flat or cylindrically bent sheets, seen in
// perspective under uneven light, then blurred, noised and JPEG-compressed as a cheap camera
// would. Everything is reproducible from a seed.
namespace okaapi_test {

// A code on a sheet: flat (bendRadius 0) or wrapped round a cylinder whose axis runs along the
// code's y axis, bulging towards the camera side at the code's centre column (like print on a
// shirt). `width` is the code's printed side (arc length when bent), in metres.
struct QRCodeSheet {
  QRBits bits;
  double width = 0.1;
  double bendRadius = 0.0;
  OKAVision::SE3<double> T_camera_code;
  double dark = 30.0;   // reflectance of a dark module (grey level under full light)
  double light = 220.0;
};

// Uneven light on the scene, then the camera (CameraEffects.h: blur, noise, JPEG, glare).
struct QRCodePhotoEffects {
  double lightGradient = 0.0;  // fraction of light lost across the frame along gradientAngle
  double gradientAngle = 0.0;  // radians
  double shadowDepth = 0.0;    // fraction of light lost in the shadow half-plane
  double shadowAngle = 0.0;    // direction of the shadow edge's normal, radians
  double shadowOffset = 0.0;   // signed distance of the shadow edge from the frame centre, pixels
  CameraEffects camera;        // its seed is mixed with the render's seed
};

// The code's four outer corners (top-left, top-right, bottom-right, bottom-left) in frame pixels
// through `camera` (with its lens model), on the bent or flat sheet.
std::array<Eigen::Vector2d, 4> QRCodeSheetCorners(const OKAVision::CameraD& camera,
                                                  const QRCodeSheet& sheet);

// Renders the sheets (nearer ones win; each with a light quiet zone of 4 modules) over
// `background` (frame-sized; an empty image gives a plain grey 110), 2 x 2 samples per pixel,
// then applies the light and camera effects with noise drawn from `seed`.
OKAVision::GrayImage RenderQRCodePhoto(const OKAVision::CameraD& camera,
                                       const std::vector<QRCodeSheet>& sheets,
                                       const OKAVision::GrayImage& background,
                                       const QRCodePhotoEffects& effects, std::uint32_t seed);

// A frame-sized clutter background from `seed`: a smooth gradient with random rectangles,
// squares with square holes, stripes and speckle.
OKAVision::GrayImage QRCodeClutterBackground(int width, int height, std::uint32_t seed);

// A frame of dense uniform noise (every pixel independent, 0 .. 255).
OKAVision::GrayImage DenseNoiseFrame(int width, int height, std::uint32_t seed);

// A valid-looking version-2 module pattern: the finder patterns with their separators, the
// timing lines, the alignment pattern and the dark module fixed, every other module random.
QRBits RandomQRCodeBits(std::uint32_t seed);

// Random conditions for the photo sweep: a frame of `camera` with one code of `bits`, at least
// `minPixelsPerModule` pixels per module in the frame (up to 3 times that; measured across the
// tilt, where the modules are narrowest), tilted up to `maxTiltRadians` against the line of
// sight to the code's centre (on a bent sheet, the most tilted part of it), fully in view, flat or (one frame in three) bent round a cylinder of
// 1.5 to 4 code widths radius, with random light and camera effects.
struct QRCodePhotoCase {
  QRCodeSheet sheet;
  QRCodePhotoEffects effects;
  OKAVision::GrayImage background;
  double tiltRadians = 0.0;
};
QRCodePhotoCase RandomQRCodePhotoCase(const OKAVision::CameraD& camera, const QRBits& bits,
                                      double minPixelsPerModule, double maxTiltRadians,
                                      std::uint32_t seed);

}  // namespace okaapi_test
