#pragma once

#include <Eigen/Core>
#include <optional>
#include <vector>

#include "OKAVision/Geometry/SE3.h"

namespace OKAVision {

// The pose R * `from` (the camera turned by a rotation R about its own centre) whose projections
// of `points` fit `observations` (normalised image coordinates) best: Gauss-Newton on R from
// `start`'s rotation relative to `from`, with Huber weights beyond `huberDistance` (normalised
// units). A camera sweeping fast smears the frame along its motion, and matches there locate
// points poorly along the smear; held to a rotation, the fit keeps `from`'s depth and view of
// the target and takes from the matches only where the camera turned. Empty when the lists
// differ in length, fewer than three points lie in front of the camera, the normal matrix is
// singular or a value is not finite.
std::optional<SE3<double>> FitCameraRotation(const SE3<double>& from, const SE3<double>& start,
                                             const std::vector<Eigen::Vector3d>& points,
                                             const std::vector<Eigen::Vector2d>& observations,
                                             double huberDistance);

}  // namespace OKAVision
