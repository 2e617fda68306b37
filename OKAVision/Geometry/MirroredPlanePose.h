#pragma once

#include <Eigen/Core>

#include "OKAVision/Geometry/SE3.h"

namespace OKAVision {

// The other candidate pose of a plane seen through a camera. A plane (the points with z = 0)
// that looks small or nearly face-on projects almost alike when it is tilted the same amount
// the other way about the line of sight, so a pose refined from one start can settle in the
// wrong one of two minima. Returns `pose` with the plane's normal (its z axis) mirrored about
// the line of sight through `pivot` (a plane point, e.g. the centroid of the observed points),
// turned about that point so that the pivot keeps its place in the camera frame. Returns `pose`
// unchanged when the pivot lies at the camera centre, when the normal already lies along the
// line of sight, or for non-finite input.
SE3<double> MirroredPlanePose(const SE3<double>& pose, const Eigen::Vector3d& pivot);

}  // namespace OKAVision
