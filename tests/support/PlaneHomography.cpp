/*
 * Builds the homography from a target plane tilted about the camera x axis to normalised image
 * coordinates, maps plane points through it, and measures its local area scale in frame pixels by
 * central differences.
 */
#include "support/PlaneHomography.h"

#include <cmath>

#include <Eigen/Geometry>

namespace okaapi_test {

Eigen::Matrix3d TiltedPlaneHomography(double tiltDegrees, const Eigen::Vector3d& translation) {
  const Eigen::Matrix3d r =
      Eigen::AngleAxisd(tiltDegrees * 3.14159265358979 / 180.0, Eigen::Vector3d::UnitX())
          .toRotationMatrix();
  Eigen::Matrix3d h;
  h.col(0) = r.col(0);
  h.col(1) = r.col(1);
  h.col(2) = translation;
  return h;
}

Eigen::Vector2d MapPlanePoint(const Eigen::Matrix3d& homography, const Eigen::Vector2d& plane) {
  return (homography * plane.homogeneous()).hnormalized();
}

double LocalPixelScale(const Eigen::Matrix3d& homography, const Eigen::Vector2d& plane,
                       double focal) {
  constexpr double kStep = 1e-6;
  Eigen::Matrix2d jacobian;
  for (int axis = 0; axis < 2; ++axis) {
    const Eigen::Vector2d step = kStep * Eigen::Vector2d::Unit(axis);
    jacobian.col(axis) = (MapPlanePoint(homography, plane + step) -
                          MapPlanePoint(homography, plane - step)) /
                         (2.0 * kStep);
  }
  // Example: an untilted plane at translation (0, 0, 2) maps (x, y) to (x / 2, y / 2); the
  // determinant is 1/4, so focal 500 gives 250 pixels per metre.
  return focal * std::sqrt(std::abs(jacobian.determinant()));
}

}  // namespace okaapi_test
