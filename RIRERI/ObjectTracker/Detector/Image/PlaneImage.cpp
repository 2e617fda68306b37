/*
 * Maps a target-plane point through a homography to a normalised image point, and keeps the third
 * homogeneous coordinate and the local area scale taken from the map's Jacobian at that point.
 */
#include "RIRERI/ObjectTracker/Detector/Image/PlaneImage.h"

#include <cmath>

#include <Eigen/Geometry>
#include <Eigen/LU>

namespace RIRERI {

std::optional<PlaneImage> MapPlanePoint(const Eigen::Matrix3d& homography,
                                        const Eigen::Vector2d& plane) {
  const Eigen::Vector3d n = homography * plane.homogeneous();
  // A zero or NaN third coordinate puts the point at infinity, so it has no image.
  if (!(std::abs(n.z()) > 0.0)) return std::nullopt;
  PlaneImage image;
  image.mNormalized = n.head<2>() / n.z();
  image.mW = n.z();
  // d(n.xy / n.z) / d(plane) = (H_top - m H_bottom) / n.z on the plane's two coordinates.
  const Eigen::Matrix2d jacobian =
      (homography.topLeftCorner<2, 2>() - image.mNormalized * homography.block<1, 2>(2, 0)) / n.z();
  image.mScale = std::sqrt(std::abs(jacobian.determinant()));
  if (!image.mNormalized.allFinite() || !std::isfinite(image.mScale) || !(image.mScale > 0.0)) {
    return std::nullopt;
  }
  return image;
}

}  // namespace RIRERI
