#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTarget.h"

namespace okaapi_test {

using QRBits = RIRERI::QRCodeTargetVer2::ModuleBits;

// A committed version-2 code (tests/data/qrcode/code_<letter>.txt: 25 lines of 25 characters,
// '#' dark, '.' light, made once with `qrencode -v 2 -m 0 -t ASCII`). Empty bits when the file
// is missing or malformed (the test then fails on the check it makes).
QRBits LoadQRCodeFixture(const std::string& letter);

// `bits` with `count` data modules (outside the finder, timing and alignment patterns) flipped,
// chosen reproducibly from `seed`.
QRBits FlipDataModules(const QRBits& bits, int count, unsigned seed);

// Target files with the configuration text exactly as given (so a test can write "15.0", "1" or
// broken JSON; QRCodeTargetWriter.h writes well-formed targets): <targetDataPath>/TRACK_<folder>/
// with the configuration and, unless empty, the picture as PNG. Either may be left out (empty).
// False when a file cannot be written.
bool WriteQRCodeTargetFiles(const std::filesystem::path& targetDataPath, const std::string& folder,
                            const std::string& configJson, const OKAVision::GrayImage& picture);

// The configuration text with the three numbers written as given.
std::string QRCodeConfigText(const std::string& targetName, const std::string& width,
                             const std::string& height, const std::string& pixelsPerBlock);

// Reflectance of a printed code at (column, row) in modules from its top-left corner: `dark` or
// `light` on the modules, `light` on the quiet zone of 4 modules around them. False (value
// unchanged) beyond the quiet zone.
bool QRCodeReflectance(const QRBits& bits, double column, double row, double dark, double light,
                       double& value);

// A code printed `width` metres wide (with a light quiet zone of 4 modules) at T_camera_code,
// which maps code-plane points (centre origin, x right, y down, metres) to the camera.
struct QRCodeInScene {
  QRBits bits;
  double width = 0.1;
  OKAVision::SE3<double> T_camera_code;
};

// Renders codes through the camera model with its lens distortion: each pixel averages 3 x 3
// samples (the rays are unprojected once, at construction); rays that meet no code see the
// background. Codes nearer the camera win. Dark modules are 25, light ones 235.
class QRCodeFrameRenderer {
 public:
  // `samples` per axis and pixel (1 to 4).
  explicit QRCodeFrameRenderer(const OKAVision::CameraD& camera, int samples = 3);
  OKAVision::GrayImage render(const std::vector<QRCodeInScene>& codes,
                              double background = 110.0) const;

 private:
  int mWidth = 0;
  int mHeight = 0;
  int mSamples = 3;
  std::vector<Eigen::Vector2f> mRays;  // undistorted normalised point of each sample
};

// One-off form of QRCodeFrameRenderer::render.
OKAVision::GrayImage RenderQRCodes(const OKAVision::CameraD& camera,
                                   const std::vector<QRCodeInScene>& codes,
                                   double background = 110.0);

// A pose looking at the code centre from `distance` metres, tilted by `tiltX`, `tiltY`
// (radians, about the code's x and y axes) and turned by `roll` about the viewing axis, the
// code centre shifted by (`offsetX`, `offsetY`) metres in the camera frame.
OKAVision::SE3<double> QRCodeViewPose(double distance, double tiltX, double tiltY, double roll,
                                      double offsetX = 0.0, double offsetY = 0.0);

}  // namespace okaapi_test
