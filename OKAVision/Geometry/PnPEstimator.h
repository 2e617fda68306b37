#pragma once

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Model.h"
#include "OKAVision/Geometry/PoseOptimizer.h"
#include "OKAVision/Geometry/SE3.h"

#include <Eigen/Core>

#include <type_traits>

// Camera pose (world to camera) from 3-D world points and their normalised (undistorted)
// image positions: P3P minimal solver, pose-optimiser refinement.
namespace OKAVision {

template <typename T>
class PnPEstimator : public Model<T, T, 4, 3, 2, 2, SE3<T>> {
  static_assert(std::is_same<T, double>::value, "the pose optimiser works in double precision");

 public:
  using Base = Model<T, T, 4, 3, 2, 2, SE3<T>>;
  using typename Base::Data;
  using typename Base::Indices;
  using typename Base::Result;

  struct Options {
    T mThreshold = T(1);              // inlier distance, normalised image units
    int32 mRefineMinIterations = 2;   // optimiser limits for the refit on inliers
    int32 mRefineMaxIterations = 5;
  };

  static SE3<T> initialModel() { return SE3<T>(); }

  PnPEstimator() = default;
  explicit PnPEstimator(const Options& options) : mOptions(options) {}

  // Best P3P candidate of the listed correspondences (all when `sample` is empty; with four,
  // the fourth chooses among the candidates). False for fewer than 4 points or indices,
  // indices out of range, or no finite candidate.
  bool estimate(SE3<T>& pose, const Data& data, const Indices& sample) override;

  // Inlier: in front of the camera and squared error strictly below mThreshold^2. Points at
  // depth <= 0 keep the largest squared error.
  Result computeResiduals(const Data& data, const SE3<T>& pose,
                          const Indices& indices) const override;

  // Pose-optimiser refinement from `start` on the inliers, then residuals over all
  // correspondences. Without inliers returns `start` and leaves `residuals` unchanged.
  SE3<T> refineOnInliers(Result& residuals, const Data& data, const SE3<T>& start) override;

  // Accepts every sample whose indices lie inside the data.
  bool isValidSample(const Data& data, const Indices& sample) const override;

  PoseOptimizer mOptimizer;
  Options mOptions;
};

extern template class PnPEstimator<double>;

}  // namespace OKAVision
