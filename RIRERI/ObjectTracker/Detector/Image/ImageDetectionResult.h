#pragma once

#include <Eigen/Core>
#include <string>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/SE3.h"

namespace RIRERI {

// Outcome of the image-target detector for one target that reached the homography stage.
// A failed entry keeps the identity homography and pose, zero inliers and the inlier threshold
// as its score.
struct ImageDetectionResult {
  std::string mTargetName;
  // Maps target-plane coordinates (x, y, 1) to normalised undistorted image coordinates.
  Eigen::Matrix3d mHomography = Eigen::Matrix3d::Identity();
  // RMS transfer error of the inliers in normalised units (the threshold for a failed target).
  double mRMSE = 0.0;
  OKAVision::uint64 mNumInliers = 0;
  // T_camera_target: target-plane points (z = 0) into the camera frame.
  OKAVision::SE3<double> mPose;
};

}  // namespace RIRERI
