/*
 * Generates camera poses for synthetic tracking sequences around a planar target at the world
 * origin. Preset names convert both ways through one set of four names, and LookAt builds each
 * pose from an eye point and an aim point. MakeTrajectory picks a viewing distance from the
 * camera's horizontal focal length and width. It then walks a parameter t from 0 to 1 over the
 * frames and places eye and aim by the chosen preset.
 */
#include "support/Trajectory.h"

#include <cmath>

#include <Eigen/Geometry>

#include "support/MathConstants.h"

namespace okaapi_test {

// Tries each preset in turn through TrajectoryPresetName, so a new preset must be listed both here
// and in that switch to be parsed.
std::optional<TrajectoryPreset> ParseTrajectoryPreset(const std::string& name) {
  for (TrajectoryPreset preset : {TrajectoryPreset::kStatic, TrajectoryPreset::kSlowOrbit,
                                  TrajectoryPreset::kFastPan, TrajectoryPreset::kLeaveAndReenter}) {
    if (name == TrajectoryPresetName(preset)) return preset;
  }
  return std::nullopt;
}

const char* TrajectoryPresetName(TrajectoryPreset preset) {
  switch (preset) {
    case TrajectoryPreset::kStatic: return "static";
    case TrajectoryPreset::kSlowOrbit: return "orbit";
    case TrajectoryPreset::kFastPan: return "pan";
    case TrajectoryPreset::kLeaveAndReenter: return "leave";
  }
  // Reached only for a value outside the enumerators, which falls back to the static name.
  return "static";
}

// The camera axes are built as world vectors: x from world y crossed with the view direction, and
// y completing a right-handed frame. Their transpose maps world to camera, and the translation
// sends the eye to the camera origin. For example, eye (0, 0, -1) looking at the origin gives z =
// (0, 0, 1), x = (1, 0, 0) and y = (0, 1, 0): identity rotation and translation (0, 0, 1).
SE3d LookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target) {
  const Eigen::Vector3d z = (target - eye).normalized();
  const Eigen::Vector3d x = Eigen::Vector3d::UnitY().cross(z).normalized();
  const Eigen::Vector3d y = z.cross(x);
  Eigen::Matrix3d R_world_camera;
  R_world_camera.col(0) = x;
  R_world_camera.col(1) = y;
  R_world_camera.col(2) = z;
  const Eigen::Matrix3d R_camera_world = R_world_camera.transpose();
  return SE3d(R_camera_world, Eigen::Vector3d(-(R_camera_world * eye)));
}

std::vector<SE3d> MakeTrajectory(TrajectoryPreset preset, int frameCount, double targetWidth,
                                 const OKAVision::CameraD& camera) {
  std::vector<SE3d> poses;
  // Written as !(targetWidth > 0.0) so a NaN width is rejected too.
  if (frameCount <= 0 || !(targetWidth > 0.0) || !camera.isValid()) return poses;
  // With fx 600, a 640-pixel image and a 0.2 m target, distance = 0.2 * 600 / 320 = 0.375 m and
  // halfView = 0.2 m. halfView always works out equal to targetWidth.
  const double fx = camera.mFocalLength.x();
  const double imageWidth = camera.width();
  // Target about half the image wide.
  const double distance = targetWidth * fx / (0.5 * imageWidth);
  // Half the field of view at that distance, in metres.
  const double halfView = distance * 0.5 * imageWidth / fx;
  const Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  poses.reserve(static_cast<std::size_t>(frameCount));
  for (int i = 0; i < frameCount; ++i) {
    // t runs from 0 at the first frame to 1 at the last; a single frame gives t = 0.
    const double t = frameCount > 1 ? static_cast<double>(i) / (frameCount - 1) : 0.0;
    switch (preset) {
      case TrajectoryPreset::kStatic:
        poses.push_back(LookAt(Eigen::Vector3d(0.15, -0.1, -1.0) * distance, origin));
        break;
      case TrajectoryPreset::kSlowOrbit: {
        // The angle sweeps from -10 to +10 degrees, and the 8-degree tilt moves the eye to
        // negative y. The eye stays exactly `distance` from the target.
        const double angle = (-10.0 + 20.0 * t) * kPi / 180.0;
        const double tilt = 8.0 * kPi / 180.0;
        const Eigen::Vector3d eye(distance * std::sin(angle) * std::cos(tilt),
                                  -distance * std::sin(tilt),
                                  -distance * std::cos(angle) * std::cos(tilt));
        poses.push_back(LookAt(eye, origin));
        break;
      }
      case TrajectoryPreset::kFastPan: {
        // Two sweeps of +-0.4 target widths; about a tenth of the image per frame at 20 frames.
        const Eigen::Vector3d eye(0.0, -0.05 * distance, -distance);
        // sin(4 pi t) runs two full periods over the sequence, so the aim swings to each side
        // twice and ends back at the centre.
        const double aim = 0.4 * targetWidth * std::sin(4.0 * kPi * t);
        poses.push_back(LookAt(eye, Eigen::Vector3d(aim, 0.0, 0.0)));
        break;
      }
      case TrajectoryPreset::kLeaveAndReenter: {
        // The target's near edge passes 30 % of the half view beyond the image border.
        const double shift = 1.3 * (halfView + 0.5 * targetWidth) * std::sin(kPi * t);
        poses.push_back(
            LookAt(Eigen::Vector3d(shift, 0.0, -distance), Eigen::Vector3d(shift, 0.0, 0.0)));
        break;
      }
    }
  }
  return poses;
}

}  // namespace okaapi_test
