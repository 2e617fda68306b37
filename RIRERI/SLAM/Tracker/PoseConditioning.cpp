/*
 * Estimates how loosely a set of inlier map points fixes a camera pose. measurePoseConditioning
 * accumulates the Gauss-Newton normal matrix of pixel reprojection error over the inliers in front
 * of the camera. It then inverts that matrix through an LDLT factorisation, which gives the pose
 * covariance for one pixel of noise. From it the function reports the square root of the largest
 * eigenvalue of the rotation block, and of the translation block divided by the inliers' median
 * depth.
 */
#include "RIRERI/SLAM/Tracker/PoseConditioning.h"

#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>

namespace RIRERI {
namespace SLAM {

std::optional<PoseConditioning> measurePoseConditioning(
    const std::vector<MapPointCorrespondence>& correspondences, const OKAVision::SE3d& pose,
    double fx, double fy) {
  using Matrix6d = Eigen::Matrix<double, 6, 6>;
  // Normal matrix of the left-perturbed pose (rotation first, then translation):
  // X' = X + w x X + v.
  Matrix6d normal = Matrix6d::Zero();
  std::vector<double> depths;
  for (const MapPointCorrespondence& correspondence : correspondences) {
    if (!correspondence.mInlier) continue;
    const Eigen::Vector3d p = pose.transform(correspondence.mMapPoint.mPos);
    // The !(z > 0) form also skips NaN depths, and points at or behind the camera are left out.
    if (!(p.z() > 0.0) || !p.allFinite()) continue;
    const double inverseZ = 1.0 / p.z();
    Eigen::Matrix<double, 2, 3> projection;
    // Derivative of the pinhole projection (fx x/z, fy y/z) with respect to the camera-frame
    // point.
    projection << fx * inverseZ, 0.0, -fx * p.x() * inverseZ * inverseZ,  //
        0.0, fy * inverseZ, -fy * p.y() * inverseZ * inverseZ;
    Eigen::Matrix<double, 3, 6> motion;
    // Derivative of w x X + v: the rotation columns are minus the cross-product matrix of X, the
    // translation columns the identity.
    motion.leftCols<3>() << 0.0, p.z(), -p.y(),  //
        -p.z(), 0.0, p.x(),                      //
        p.y(), -p.x(), 0.0;
    motion.rightCols<3>().setIdentity();
    const Eigen::Matrix<double, 2, 6> jacobian = projection * motion;
    normal.noalias() += jacobian.transpose() * jacobian;
    depths.push_back(p.z());
  }
  // Three points give six residual rows, the fewest that can make the 6 x 6 normal matrix full
  // rank.
  if (depths.size() < 3) return std::nullopt;
  const Eigen::LDLT<Matrix6d> ldlt(normal);
  if (ldlt.info() != Eigen::Success || !ldlt.isPositive()) return std::nullopt;
  // Solving against the identity yields the whole inverse, the covariance for unit pixel noise.
  const Matrix6d covariance = ldlt.solve(Matrix6d::Identity());
  if (!covariance.allFinite()) return std::nullopt;
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> rotation(covariance.topLeftCorner<3, 3>());
  const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> centre(covariance.bottomRightCorner<3, 3>());
  const double largestRotation = rotation.eigenvalues().maxCoeff();
  const double largestCentre = centre.eigenvalues().maxCoeff();
  // The !(x > 0) form also rejects zero and NaN eigenvalues.
  if (!(largestRotation > 0.0) || !(largestCentre > 0.0)) return std::nullopt;
  const auto middle = depths.begin() + static_cast<std::ptrdiff_t>(depths.size() / 2);
  std::nth_element(depths.begin(), middle, depths.end());
  PoseConditioning conditioning;
  // The centre moves by -R^T v under the perturbation: its deviation is that of v.
  conditioning.centreDepthFraction = std::sqrt(largestCentre) / *middle;
  // Rotation parameters are radians, so 0.01 rad of deviation reports as about 0.57 degrees.
  conditioning.rotationDegrees = std::sqrt(largestRotation) * 180.0 / 3.141592653589793;
  return conditioning;
}

}  // namespace SLAM
}  // namespace RIRERI
