#pragma once

#include <Eigen/Core>
#include <cmath>
#include <limits>

#include "OKAVision/Geometry/SE3.h"

namespace OKAVision {

// Squared distance between the projection of `point` under `pose` and `observation`, both in
// normalised image coordinates; the largest double for a point at or behind the camera or a
// non-finite result, so that such a point is never an inlier.
inline double SquaredProjectionError(const SE3<double>& pose, const Eigen::Vector3d& point,
                                     const Eigen::Vector2d& observation) {
  const Eigen::Vector3d q = pose.transform(point);
  if (!(q.z() > 0.0)) return std::numeric_limits<double>::max();
  const double error = (Eigen::Vector2d(q.x() / q.z(), q.y() / q.z()) - observation).squaredNorm();
  return std::isfinite(error) ? error : std::numeric_limits<double>::max();
}

}  // namespace OKAVision
