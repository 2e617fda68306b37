#pragma once

#include <Eigen/Core>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Geometry/SE3.h"

namespace RIRERI {
namespace SLAM {

// Local affine warp between two views of a small patch around a 3-D point, shared by the
// map-point matcher and the map-point tracker.
//
// The patch lies in the plane through the point perpendicular to the direction towards the
// reference camera centre. Two 1 mm steps along the plane's axes are projected with the pinhole
// part of `camera` (no lens distortion) into the reference view and into the searched view.
struct AffineWarpResult {
  bool valid = false;
  // Takes a pixel offset around the searched position to the offset around the reference
  // position.
  Eigen::Matrix2d searchedToReference = Eigen::Matrix2d::Identity();
  // Area ratio: how much larger the patch appears in the searched view than in the reference.
  double areaRatio = 0.0;
};

// Invalid when the point lies at the reference centre, when the direction to it has a zero
// first coordinate (the plane's first axis is undefined), when any of the projected points lies
// at depth <= 0 in either view, or when either projected pair of axes is degenerate or not
// finite (zero or non-finite determinant).
AffineWarpResult computePatchWarp(const Eigen::Vector3d& point,
                                  const Eigen::Vector3d& referenceCentre,
                                  const OKAVision::SE3d& referencePoseWorldToCamera,
                                  const OKAVision::SE3d& searchedPoseWorldToCamera,
                                  const OKAVision::CameraD& camera);

}  // namespace SLAM
}  // namespace RIRERI
