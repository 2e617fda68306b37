#pragma once

#include <Eigen/Core>

#include "OKAVision/Geometry/SE3.h"

namespace OKAVision {

// The homography [r1 r2 t] of a pose: target plane (X, Y, 1) -> camera frame for z = 0.
inline Eigen::Matrix3d PlaneHomography(const SE3<double>& pose) {
  const Eigen::Matrix3d rotation = pose.rotationMatrix();
  Eigen::Matrix3d h;
  h.col(0) = rotation.col(0);
  h.col(1) = rotation.col(1);
  h.col(2) = pose.mTranslation;
  return h;
}

}  // namespace OKAVision
