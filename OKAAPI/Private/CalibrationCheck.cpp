/*
 * Checks a camera calibration against fixed rules and logs the first rule it breaks. Each later
 * check runs only after the earlier ones pass, so a call logs at most one line and stops at the
 * first failure.
 */
#include "OKAAPI/Private/CalibrationCheck.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"

namespace TALVIQ {

namespace {

// The order of the pairs only affects the list that SupportedResolutionsText prints in the log
// message.
constexpr std::array<std::pair<std::int32_t, std::int32_t>, 4> kSupportedResolutions{
    {{640, 360}, {1280, 720}, {640, 480}, {1280, 960}}};

// Builds text such as "[640x360] [1280x720] " with a space after every entry, the last one
// included; it is used only for the resolution message.
std::string SupportedResolutionsText() {
  std::string text;
  for (const auto& [width, height] : kSupportedResolutions) {
    text += "[" + std::to_string(width) + "x" + std::to_string(height) + "] ";
  }
  return text;
}

}  // namespace

bool validateCalibration(const CameraCalibration& calibration) {
  bool supported = false;
  // Every pair is visited even after a match, and the OR keeps `supported` true once it is set.
  for (const auto& [width, height] : kSupportedResolutions) {
    supported = supported || (calibration.width == width && calibration.height == height);
  }
  Logger& logger = Logger::instance();
  if (!supported) {
    logger.log(Messages::kCalibrationResolutionUnsupported, calibration.width, calibration.height,
               SupportedResolutionsText());
    return false;
  }
  // The integer bounds are compared as doubles and strictly, so cx 640.0 fails for width 640, and
  // cx 0.0 fails as well.
  const bool principalPointInside = calibration.cx > 0.0 && calibration.cy > 0.0 &&
                                    calibration.cx < calibration.width &&
                                    calibration.cy < calibration.height;
  if (!principalPointInside) {
    logger.log(Messages::kCalibrationPrincipalPointOutside, calibration.cx, calibration.cy);
    return false;
  }
  // Written as a negated conjunction so that a NaN focal length, which fails every comparison, is
  // rejected here too.
  if (!(calibration.fx > 0.0 && calibration.fy > 0.0 && std::isfinite(calibration.fx) &&
        std::isfinite(calibration.fy))) {
    logger.log(Messages::kCalibrationFocalLengthInvalid, calibration.fx, calibration.fy);
    return false;
  }
  for (const double coefficient : calibration.distortion) {
    if (!std::isfinite(coefficient)) {
      logger.log(Messages::kCalibrationDistortionInvalid);
      return false;
    }
  }
  return true;
}

}  // namespace TALVIQ
