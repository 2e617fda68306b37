#pragma once

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Model.h"
#include "OKAVision/Geometry/PointNormalization.h"
#include "OKAVision/Geometry/SE3.h"

#include <Eigen/Core>

#include <vector>

// Plane-to-plane homography from 2-D correspondences: H maps a source point (x, y) to the
// target point (p1 / p3, p2 / p3) with p = H (x, y, 1).
namespace OKAVision {

template <typename T>
class HomographyEstimator : public Model<T, T, 4, 2, 2, 2, Eigen::Matrix<T, 3, 3>> {
 public:
  using Base = Model<T, T, 4, 2, 2, 2, Eigen::Matrix<T, 3, 3>>;
  using typename Base::Data;
  using typename Base::Indices;
  using typename Base::Result;
  using Matrix3 = Eigen::Matrix<T, 3, 3>;
  using Vector2 = Eigen::Matrix<T, 2, 1>;

  struct Options {
    bool mNormalize = true;  // Hartley-normalise both point sets before solving
    // 1: inhomogeneous solve with H33 = 1 (LU for 4 points, least squares above);
    // any other value: homogeneous solve by SVD.
    int32 mMethod = 1;
    T mThreshold = T(1);     // inlier distance, in target-point units
  };

  static Matrix3 initialModel() { return Matrix3::Identity(); }

  HomographyEstimator() = default;
  explicit HomographyEstimator(const Options& options) : mOptions(options) {}

  // Fits H to the listed correspondences (all when `sample` is empty) and stores it in
  // mHomography. False for fewer than 4 points, indices out of range, degenerate point sets
  // (coincident points, rank-deficient systems) or a non-finite result.
  bool estimate(Matrix3& model, const Data& data, const Indices& sample) override;

  // Convenience form on two point lists of equal length.
  bool estimate(const std::vector<Vector2>& source, const std::vector<Vector2>& target,
                Matrix3& homography);

  // Inlier: squared transfer error strictly below mThreshold^2.
  Result computeResiduals(const Data& data, const Matrix3& model,
                          const Indices& indices) const override;

  // The inlier count of computeResiduals, computed the same way without the residual list
  // (RANSAC scores every sample's model this way).
  std::size_t countInliers(const Data& data, const Matrix3& model,
                           const Indices& indices) const;

  Matrix3 refineOnInliers(Result& residuals, const Data& data, const Matrix3& start) override;

  // Rejects samples with out-of-range indices, with a collinear triple (containing the last
  // point) in either set and, for 4 points, with 1 to 3 of the 4 triangle orientations
  // flipped between the sets.
  bool isValidSample(const Data& data, const Indices& sample) const override;

  Matrix3 mHomography = Matrix3::Identity();
  Options mOptions;
  PointNormalization<T> mSourceNormalization;
  PointNormalization<T> mTargetNormalization;

 private:
  // estimate() on `count` source and target points.
  bool estimatePoints(const Vector2* source, const Vector2* target, std::size_t count,
                      Matrix3& homography);
  bool solve(const Vector2* source, const Vector2* target, std::size_t n,
             Matrix3& homography) const;
};

// Pose of the plane z = 0 from a homography that maps plane coordinates (X, Y, 1) to
// normalised image coordinates: columns scaled to unit length, translation h3 / mean scale,
// flipped to positive depth. A degenerate H gives a degenerate (non-orthonormal) rotation;
// never fails.
template <typename T>
SE3<T> PoseFromHomography(const Eigen::Matrix<T, 3, 3>& homography);

extern template class HomographyEstimator<double>;
extern template SE3<double> PoseFromHomography<double>(const Eigen::Matrix<double, 3, 3>&);
extern template SE3<float> PoseFromHomography<float>(const Eigen::Matrix<float, 3, 3>&);

}  // namespace OKAVision
