#pragma once

#include <Eigen/Core>
#include <vector>

#include "OKAVision/Geometry/Camera.h"

namespace RIRERI {

// How far frame points spread across the narrow side of the part of a target in view: the
// standard deviation of `pixels` along their least spread direction over that of the target's
// visible area along its own (a grid of kNarrowSpreadSteps x kNarrowSpreadSteps cells over the
// plane box `boxMin`..`boxMax`, its nodes mapped by `homography` (plane to normalised image)
// and `camera`, those in front of the camera and inside the frame). Matches that pin a pose lie
// over the view; those of a pose fitted to one band of it lie along the band, and nothing fixes
// the tilt across it. Returns 0 for fewer than 3 pixels, fewer than 3 grid nodes in view or a
// visible area without width.
double NarrowSpread(const std::vector<Eigen::Vector2d>& pixels, const Eigen::Matrix3d& homography,
                    const Eigen::Vector2d& boxMin, const Eigen::Vector2d& boxMax,
                    const OKAVision::CameraD& camera);

inline constexpr int kNarrowSpreadSteps = 32;

}  // namespace RIRERI
