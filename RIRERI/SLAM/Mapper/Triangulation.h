#pragma once

#include <Eigen/Core>

#include "OKAVision/Geometry/SE3.h"
#include "RIRERI/SLAM/Common/TriangulationSettings.h"

namespace RIRERI {
namespace SLAM {

// Two-view triangulation of a map point. Poses are world-to-camera; observations are undistorted
// normalised image positions (x/z, y/z).

// Linear (DLT) triangulation: the right singular vector of the smallest singular value of the
// 4 x 4 system built from both views, dehomogenised. False (point unchanged) when the
// homogeneous scale is near zero (a point at infinity), the result is not finite, or the point
// does not lie in front of both cameras (depth > 0 in each).
bool triangulateLinear(const OKAVision::SE3d& poseA, const Eigen::Vector2d& observationA,
                       const OKAVision::SE3d& poseB, const Eigen::Vector2d& observationB,
                       Eigen::Vector3d& point);

// Cosine of the angle between the two viewing rays, given the camera-to-world poses: each ray
// direction is the observation (x, y, 1) rotated into the world (the camera centre does not
// enter). Zero-length directions are left unnormalised.
double viewingRayCosine(const OKAVision::SE3d& poseCameraToWorldA,
                        const Eigen::Vector2d& observationA,
                        const OKAVision::SE3d& poseCameraToWorldB,
                        const Eigen::Vector2d& observationB);

// Triangulates one point: fails when the camera centres are closer than the settings' minimum
// baseline (squared distance below it), when the rays' parallax is below the minimum angle, or
// when the linear triangulation fails; with `refine`, the linear point is refined over both
// views (MapHelper::refinePoint, unweighted) and the refinement's outcome is returned.
bool triangulate(const TriangulationSettings& settings, const OKAVision::SE3d& poseA,
                 const Eigen::Vector2d& observationA, const OKAVision::SE3d& poseB,
                 const Eigen::Vector2d& observationB, bool refine, Eigen::Vector3d& point);

}  // namespace SLAM
}  // namespace RIRERI
