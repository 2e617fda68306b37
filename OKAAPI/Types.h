#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

// Value types that cross the exported TALVIQ interface.
namespace TALVIQ {

// Pinhole camera with radial-tangential lens distortion. A default-built record is the library's
// default calibration: 640 x 480, fx = fy = 600, principal point (320, 240), no distortion.
// Plain data (80 bytes), copied whole.
struct CameraCalibration {
  std::int32_t width = 640;   // pixels
  std::int32_t height = 480;  // pixels
  double fx = 600.0;          // focal lengths in pixels
  double fy = 600.0;
  double cx = 320.0;  // principal point in pixels
  double cy = 240.0;
  std::array<double, 5> distortion{};  // k1, k2, p1, p2, k3
};

static_assert(sizeof(CameraCalibration) == 80, "CameraCalibration is an 80-byte record");
static_assert(std::is_standard_layout_v<CameraCalibration>, "CameraCalibration is plain data");

}  // namespace TALVIQ
