/*
 * Fits the P3P solver and the pose optimiser to the robust-estimator interface. estimate turns a
 * sample into one pose, and computeResiduals scores a pose by reprojection in normalised image
 * coordinates. refineOnInliers re-optimises on the inliers and rescores every correspondence,
 * while isValidSample checks only the index range. Only the double instantiation is built.
 */
#include "OKAVision/Geometry/PnPEstimator.h"

#include "OKAVision/Geometry/P3PSolver.h"

#include <cmath>
#include <limits>

namespace OKAVision {

template <typename T>
bool PnPEstimator<T>::estimate(SE3<T>& pose, const Data& data, const Indices& sample) {
  // This is checked before the sample is looked at: fewer than four source points fail even for a
  // four-index sample, and every source point needs a target.
  if (data.mSourcePoints.size() < 4 || data.mTargetPoints.size() < data.mSourcePoints.size()) {
    return false;
  }
  std::vector<SE3<T>> poses;
  if (sample.empty()) {
    // The target list is cut to the source length so solveP3P receives lists of equal length.
    if (!solveP3P(data.mSourcePoints,
                  std::vector<Eigen::Vector2d>(data.mTargetPoints.begin(),
                                               data.mTargetPoints.begin() +
                                                   static_cast<std::ptrdiff_t>(data.mSourcePoints.size())),
                  poses)) {
      return false;
    }
  } else {
    if (sample.size() < 4) return false;
    std::vector<Eigen::Vector3d> points;
    std::vector<Eigen::Vector2d> observations;
    points.reserve(sample.size());
    observations.reserve(sample.size());
    for (uint64 i : sample) {
      // Targets are indexed with the same i; the size check at the top keeps that index in range.
      if (i >= data.mSourcePoints.size()) return false;
      points.push_back(data.mSourcePoints[i]);
      observations.push_back(data.mTargetPoints[i]);
    }
    if (!solveP3P(points, observations, poses)) return false;
  }
  // front() has the lowest fourth-point error only when exactly four correspondences reach
  // solveP3P; with more, it is simply the solver's first candidate.
  pose = poses.front();
  return true;
}

template <typename T>
typename PnPEstimator<T>::Result PnPEstimator<T>::computeResiduals(const Data& data,
                                                                   const SE3<T>& pose,
                                                                   const Indices& indices) const {
  return ScoreResiduals<T, 2>(data.size(), indices, mOptions.mThreshold,
                              [&](std::size_t i, Eigen::Matrix<T, 2, 1>& residual) {
                                const Eigen::Matrix<T, 3, 1> x = pose.transform(data.mSourcePoints[i]);
                                if (!(x.z() > T(0))) return false;  // behind the camera
                                residual = data.mTargetPoints[i] -
                                           Eigen::Matrix<T, 2, 1>(x.x() / x.z(), x.y() / x.z());
                                return true;
                              });
}

template <typename T>
SE3<T> PnPEstimator<T>::refineOnInliers(Result& residuals, const Data& data, const SE3<T>& start) {
  std::vector<Eigen::Vector3d> points;
  std::vector<Eigen::Vector2d> observations;
  points.reserve(residuals.mInliers.size());
  observations.reserve(residuals.mInliers.size());
  for (uint64 i : residuals.mInliers) {
    if (i >= data.size()) continue;
    points.push_back(data.mSourcePoints[i]);
    observations.push_back(data.mTargetPoints[i]);
  }
  if (points.empty()) return start;
  PoseOptimizer::Options options = mOptimizer.mOptions;
  options.mMinIterations = mOptions.mRefineMinIterations;
  options.mMaxIterations = mOptions.mRefineMaxIterations;
  // The refit limits are written into the optimiser's own options and stay there for later
  // optimize calls.
  mOptimizer.mOptions = options;
  mOptimizer.optimize(points, observations, start);
  const SE3<T> refined = mOptimizer.pose();
  // An empty index list rescores every correspondence, so the inlier set is rebuilt from the
  // refined pose.
  residuals = computeResiduals(data, refined, Indices());
  return refined;
}

template <typename T>
bool PnPEstimator<T>::isValidSample(const Data& data, const Indices& sample) const {
  for (uint64 i : sample) {
    if (i >= data.size()) return false;
  }
  return true;
}

template class PnPEstimator<double>;

}  // namespace OKAVision
