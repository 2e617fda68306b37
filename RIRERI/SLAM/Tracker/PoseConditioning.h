#pragma once

#include <optional>
#include <vector>

#include "OKAVision/Geometry/SE3.h"
#include "RIRERI/SLAM/Tracker/TrackResult.h"

namespace RIRERI {
namespace SLAM {

// How well a set of 2-D/3-D inliers pins a camera pose down: the standard deviations that one
// pixel of image noise leaves on the camera centre and on the rotation, taken from the inverse
// of the pose's normal equations (Gauss-Newton, reprojection error in pixels). The centre's is
// a share of the inliers' median depth, so one bound fits near and far scenes.
struct PoseConditioning {
  double centreDepthFraction = 0.0;  // largest centre deviation per pixel / median depth
  double rotationDegrees = 0.0;      // largest rotation deviation per pixel, degrees
};

// Conditioning of `pose` (world to camera) from the inlier correspondences' map points, for a
// camera of focal lengths `fx`, `fy` (pixels, > 0). Empty with fewer than 3 inliers in front of
// the camera or when the normal equations are singular (the pose is not determined at all).
std::optional<PoseConditioning> measurePoseConditioning(
    const std::vector<MapPointCorrespondence>& correspondences, const OKAVision::SE3d& pose,
    double fx, double fy);

}  // namespace SLAM
}  // namespace RIRERI
