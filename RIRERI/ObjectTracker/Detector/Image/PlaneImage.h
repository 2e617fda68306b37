#pragma once

#include <optional>

#include <Eigen/Core>

namespace RIRERI {

// A point of the target plane under a homography from the plane to the normalised image.
struct PlaneImage {
  Eigen::Vector2d mNormalized;  // the image point
  // The map's local area scale there: sqrt |det| of its Jacobian (normalised units per plane
  // unit).
  double mScale = 0.0;
  double mW = 0.0;  // third homogeneous coordinate: its sign tells the side of the camera
};

// The image of `plane` under `homography`; none when it does not map to a finite image point
// with a positive finite scale.
std::optional<PlaneImage> MapPlanePoint(const Eigen::Matrix3d& homography,
                                        const Eigen::Vector2d& plane);

}  // namespace RIRERI
