#pragma once

#include <array>
#include <cstdint>
#include <string>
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

// A loaded target as the host sees it: name, kind (0 unknown, 1 image, 2 QR code, 3 CAD, 4 map),
// bounding box in the target's own units and whether it is on the excluded list, which the
// detector and tracker pass over. The host writes `listed` back to exclude or include a target.
struct TargetInformation {
  std::string targetName;
  std::int32_t targetType = 0;
  double minX = 0.0;
  double minY = 0.0;
  double minZ = 0.0;
  double maxX = 0.0;
  double maxY = 0.0;
  double maxZ = 0.0;
  bool listed = false;
};

}  // namespace TALVIQ
