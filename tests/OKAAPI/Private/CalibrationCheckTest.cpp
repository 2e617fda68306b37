/*
 * Tests that validateCalibration accepts the four supported resolutions and finite distortion
 * without logging anything. It rejects a broken calibration with one logged line, naming only the
 * first rule it breaks. Each case is built from a default calibration with one group of fields
 * changed, so a rejection can be traced to that change.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "OKAAPI/Private/CalibrationCheck.h"
#include "support/LogCapture.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using TALVIQ::CameraCalibration;

// Sets size and intrinsics only; distortion keeps its default, which the accepting test shows
// passes.
CameraCalibration Calibration(std::int32_t width, std::int32_t height, double fx, double fy,
                              double cx, double cy) {
  CameraCalibration calibration;
  calibration.width = width;
  calibration.height = height;
  calibration.fx = fx;
  calibration.fy = fy;
  calibration.cx = cx;
  calibration.cy = cy;
  return calibration;
}

// The default calibration with distortion coefficient `index` set to `value`.
CameraCalibration WithDistortion(std::size_t index, double value) {
  // Every other field keeps its default, so the distortion coefficient is the only rule this
  // calibration can break.
  CameraCalibration calibration;
  calibration.distortion[index] = value;
  return calibration;
}

TEST(CalibrationCheckTest, AcceptsSupportedResolutionsWithSoundValues) {
  okaapi_test::LogCapture capture;
  for (const auto& [width, height] :
       std::vector<std::pair<int, int>>{{640, 360}, {1280, 720}, {640, 480}, {1280, 960}}) {
    // Principal point at the image centre, e.g. 320, 180 for 640 x 360, well inside the plane.
    EXPECT_TRUE(TALVIQ::validateCalibration(
        Calibration(width, height, 500, 500, width / 2.0, height / 2.0)));
  }
  CameraCalibration negativeDistortion;
  // Negative coefficients pass: for distortion only finiteness is judged.
  negativeDistortion.distortion = {-0.3, -0.1, -0.01, -0.02, -0.5};
  EXPECT_TRUE(TALVIQ::validateCalibration(negativeDistortion));
  // Acceptance logs nothing at all.
  EXPECT_TRUE(capture.lines().empty());
}

TEST(CalibrationCheckTest, RejectsWithTheFirstBrokenRule) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    CameraCalibration calibration;
    std::string payload;
  };
  // 480 x 640 is refused though 640 x 480 is supported, so width and height are matched as an
  // ordered pair. Principal points at 0 and 640 are refused, and so is cy 480: both edges lie
  // outside the plane. NaN and infinity fail their rules as well.
  const std::vector<Case> cases = {
      {Calibration(800, 600, 600, 600, 400, 300),
       "[E12201] [Calibration Error: The calibration resolution 800x600 is not supported! "
       "Supported "
       "resolutions are: [640x360] [1280x720] [640x480] [1280x960] ]"},
      {Calibration(480, 640, 600, 600, 240, 320),
       "[E12201] [Calibration Error: The calibration resolution 480x640 is not supported! "
       "Supported "
       "resolutions are: [640x360] [1280x720] [640x480] [1280x960] ]"},
      {Calibration(640, 480, 600, 600, 640, 240),
       "[E12202] [Calibration Error: The principal point 640x240 is outside of the image plane]"},
      {Calibration(640, 480, 600, 600, 0, 240),
       "[E12202] [Calibration Error: The principal point 0x240 is outside of the image plane]"},
      {Calibration(640, 480, 600, 600, 320.5, 480),
       "[E12202] [Calibration Error: The principal point 320.5x480 is outside of the image plane]"},
      {Calibration(640, 480, 600, 600, nan, 240),
       "[E12202] [Calibration Error: The principal point nanx240 is outside of the image plane]"},
      {Calibration(640, 480, 0, 600, 320, 240),
       "[E12203] [Calibration Error: The focal length 0x600 is invalid]"},
      {Calibration(640, 480, 600, -1.5, 320, 240),
       "[E12203] [Calibration Error: The focal length 600x-1.5 is invalid]"},
      {Calibration(640, 480, 600, nan, 320, 240),
       "[E12203] [Calibration Error: The focal length 600xnan is invalid]"},
      {Calibration(640, 480, std::numeric_limits<double>::infinity(), 600, 320, 240),
       "[E12203] [Calibration Error: The focal length infx600 is invalid]"},
      {WithDistortion(4, nan), "[E12206] [Calibration Error: The distortion coefficients are not finite]"},
      {WithDistortion(0, -std::numeric_limits<double>::infinity()),
       "[E12206] [Calibration Error: The distortion coefficients are not finite]"},
      {Calibration(1280, 960, -1, -1, -5, -5),
       "[E12202] [Calibration Error: The principal point -5x-5 is outside of the image plane]"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so each case's payloads are judged alone.
    okaapi_test::LogCapture capture;
    EXPECT_FALSE(TALVIQ::validateCalibration(c.calibration));
    // Exactly one payload is expected. In the last case both the focal length and the principal
    // point are broken, yet only the principal point is reported, so that rule is checked before
    // the focal length.
    EXPECT_EQ(capture.payloads(), std::vector<std::string>{c.payload});
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
