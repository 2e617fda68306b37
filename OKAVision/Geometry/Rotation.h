#pragma once

#include <Eigen/Core>
#include <Eigen/SVD>

// Rotation helpers shared by the pose code.
namespace OKAVision {

// Rotation matrix nearest to `m` (Frobenius): U * diag(1, 1, det(U V^T)) * V^T from a full
// Jacobi SVD. Always returns a proper rotation for finite input, also for a singular or
// reflecting `m`; never fails.
template <typename T>
Eigen::Matrix<T, 3, 3> ProjectToSO3(const Eigen::Matrix<T, 3, 3>& m) {
  const Eigen::JacobiSVD<Eigen::Matrix<T, 3, 3>> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix<T, 3, 3> uvt = svd.matrixU() * svd.matrixV().transpose();
  Eigen::Matrix<T, 3, 1> diagonal(T(1), T(1), uvt.determinant() < T(0) ? T(-1) : T(1));
  return svd.matrixU() * diagonal.asDiagonal() * svd.matrixV().transpose();
}

// Degrees in a radian.
template <typename T>
constexpr T kDegreesPerRadian = T(57.295779513082321);

// Skew-symmetric matrix of `w`: SkewSymmetric(w) * v == w x v.
template <typename T>
Eigen::Matrix<T, 3, 3> SkewSymmetric(const Eigen::Matrix<T, 3, 1>& w) {
  Eigen::Matrix<T, 3, 3> m;
  m << T(0), -w.z(), w.y(), w.z(), T(0), -w.x(), -w.y(), w.x(), T(0);
  return m;
}

}  // namespace OKAVision
