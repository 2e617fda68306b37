#pragma once

#include <Eigen/Core>
#include <optional>
#include <vector>

#include "OKAVision/Geometry/SE3.h"

namespace RIRERI {

// The pose of a detected target plane from its matches: the plane points (z = 0) and their
// normalised (undistorted) frame positions, index-aligned, and a start pose (from the
// homography the matches were selected by).
// - A start near one of the two minima of a plane's pose (see MirroredPlanePose) is refined
//   from both candidates, and the pose whose matches fit closest wins.
// - The matches are those within the homography's inlier distance, yet a few wrong ones among
//   them can pull a pose many pixels off (a homography bends to them where a pose cannot): each
//   candidate is refitted on the matches that lie within `threshold` (normalised units) of its
//   pose, while that selection changes.
// - The fit is judged by the truncated squared error: each match counts its squared distance,
//   at most threshold^2.
// Returns the best candidate that puts every point in front of the camera, else `start` when it
// does; nullopt when neither does, or when the lists differ in length or are empty.
std::optional<OKAVision::SE3<double>> FitPlanePose(const std::vector<Eigen::Vector3d>& points,
                                                   const std::vector<Eigen::Vector2d>& observations,
                                                   const OKAVision::SE3<double>& start,
                                                   double threshold);

}  // namespace RIRERI
