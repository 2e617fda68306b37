#pragma once

#include <Eigen/Core>
#include <vector>

#include "OKAVision/Common/Types.h"

namespace RIRERI {

// Screens RANSAC models of the homography from the target plane to the normalised frame by the
// size each match was described at. A match pairs a frame corner with a keypoint of one of the
// target's views, and that view shows the target at a known scale (frame pixels per plane unit);
// a right model maps the plane around the keypoint's point at about that scale, and puts every
// point of the target in front of the camera. A sample of wrong matches mostly gives a model
// that fails one of the two, and is then skipped before it is scored.
class ViewScaleCheck {
 public:
  // `planePoints` and `scales` are index-aligned (the RANSAC data's source points and each
  // match's view scale, 0 where unknown); `focalLength` is the camera's in pixels; a model's
  // local scale may differ from a view's by less than `tolerance` (> 1) times. Keeps references:
  // both lists must outlive the check and stay unchanged while it is used.
  ViewScaleCheck(const std::vector<Eigen::Vector2d>& planePoints, const std::vector<double>& scales,
                 const Eigen::Vector2d& focalLength, double tolerance)
      : mPlanePoints(planePoints),
        mScales(scales),
        mFocalLength(focalLength),
        mTolerance(tolerance) {}

  // Whether `homography` (plane -> normalised image) puts the listed points on one side of the
  // camera (third coordinates of one sign, none 0) and maps each listed point whose scale is
  // known at that scale within the tolerance (the square root of |det| of the map's Jacobian
  // there, in frame pixels). False for an index outside the lists or a non-finite value.
  bool operator()(const Eigen::Matrix3d& homography,
                  const std::vector<OKAVision::uint64>& sample) const;

 private:
  const std::vector<Eigen::Vector2d>& mPlanePoints;
  const std::vector<double>& mScales;
  Eigen::Vector2d mFocalLength;
  double mTolerance;
};

}  // namespace RIRERI
