#pragma once

#include <Eigen/Core>

namespace okaapi_test {

// Homography [r1 r2 t] from a target plane (z = 0, metres) to the normalised image of a camera
// at `translation` (plane origin in camera coordinates), the plane tilted by `tiltDegrees` about
// the camera's x axis.
Eigen::Matrix3d TiltedPlaneHomography(double tiltDegrees, const Eigen::Vector3d& translation);

// The normalised image point of `plane` under `homography`.
Eigen::Vector2d MapPlanePoint(const Eigen::Matrix3d& homography, const Eigen::Vector2d& plane);

// Frame pixels per plane unit at `plane` (sqrt |det| of the map's Jacobian, by central
// differences) for a camera of focal length `focal` pixels.
double LocalPixelScale(const Eigen::Matrix3d& homography, const Eigen::Vector2d& plane,
                       double focal);

}  // namespace okaapi_test
