#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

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

// An image crossing the interface: `data` holds height rows of width pixels, N bytes a pixel
// (RGB for N = 3, RGBA for N = 4), rows top to bottom without padding; `step` is the bytes of a
// row (width x N). An empty image has no data, width, height and step 0.
template <int N>
struct Image {
  static_assert(N == 3 || N == 4, "interface images are RGB or RGBA");
  std::vector<std::uint8_t> data;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = N;
  std::int32_t step = 0;
};

// Tracking result of one target in one frame, in the interface's axes (y and z flipped against
// the tracker's). A default result is untracked with a zero translation and identity rotation.
struct ObjectTrackResult {
  std::string targetName;
  std::int32_t targetType = 0;     // 0 unknown, 1 image, 2 QR code, 3 CAD, 4 map
  std::int32_t trackingState = 0;  // 1 tracked, 0 not tracked
  std::int64_t frameId = 0;
  std::array<double, 3> translation{};
  std::array<double, 9> rotation{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};  // row-major
};

template <typename T>
struct Vec3 {
  T x{};
  T y{};
  T z{};
};

// One vertex of a CAD model.
struct CADModelVertex {
  double x = 0.0, y = 0.0, z = 0.0;                // position
  double r = 0.0, g = 0.0, b = 0.0, a = 0.0;       // colour
  double u = 0.0, v = 0.0;                         // texture coordinates
  double nx = 0.0, ny = 0.0, nz = 0.0;             // normal
};

// The mesh of the CAD target: vertices and three indices per triangle.
struct CADModel {
  std::vector<CADModelVertex> vertices;
  std::vector<std::int32_t> indices;
};

// State of the tracking framework; 2 is never produced.
enum FrameworkState : std::int32_t {
  FRAMEWORK_NOT_STARTED = 0,
  FRAMEWORK_RUNNING = 1,
  FRAMEWORK_STOPPED = 3,
};

}  // namespace TALVIQ
