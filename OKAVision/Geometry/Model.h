#pragma once

#include "OKAVision/Common/Types.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

// Base of the robust estimators driven by Ransac: fit a model to a sample of point
// correspondences, score it, refit it on inliers and screen samples.
namespace OKAVision {

// One correspondence's residual.
template <typename T, int ResidualDim>
struct Residual {
  Eigen::Matrix<T, ResidualDim, 1> mResidual = Eigen::Matrix<T, ResidualDim, 1>::Zero();
  T mSquaredError = std::numeric_limits<T>::max();  // the largest value until computed
  bool mIsInlier = false;
};

// Score of a model over a correspondence set.
template <typename T, int ResidualDim>
struct ResidualResult {
  std::vector<Residual<T, ResidualDim>> mResiduals;  // one per correspondence of the data
  // sqrt(sum of inlier squared errors / inlier count); 0 without inliers; the largest value
  // before any computation.
  T mScore = std::numeric_limits<T>::max();
  std::vector<uint64> mInliers;  // correspondence indices, ascending
};

// Index-aligned source and target points.
template <typename T, int SourceDim, int TargetDim>
struct CorrespondenceData {
  std::vector<Eigen::Matrix<T, SourceDim, 1>> mSourcePoints;
  std::vector<Eigen::Matrix<T, TargetDim, 1>> mTargetPoints;

  // Number of usable correspondences (the shorter of the two lists).
  std::size_t size() const { return std::min(mSourcePoints.size(), mTargetPoints.size()); }
};

// Calls visit(i) for each listed index below n, or for every i < n when `indices` is empty.
template <typename Visit>
void ForEachListed(std::size_t n, const std::vector<uint64>& indices, Visit&& visit) {
  if (indices.empty()) {
    for (std::size_t i = 0; i < n; ++i) visit(i);
    return;
  }
  for (uint64 i : indices) {
    if (i < n) visit(static_cast<std::size_t>(i));
  }
}

// Scores the listed correspondences (all n when `indices` is empty; indices >= n skipped):
// `residualOf(i, r)` writes correspondence i's residual vector into r and returns false when
// it has none (the entry then keeps its defaults). Inliers have a squared error strictly below
// `threshold`^2; the score is the RMS of the inliers' residual lengths, 0 without inliers.
template <typename T, int ResidualDim, typename ResidualOf>
ResidualResult<T, ResidualDim> ScoreResiduals(std::size_t n, const std::vector<uint64>& indices,
                                              T threshold, ResidualOf residualOf) {
  ResidualResult<T, ResidualDim> result;
  result.mResiduals.resize(n);
  const T threshold2 = threshold * threshold;
  T sum = T(0);
  auto score = [&](std::size_t i) {
    Residual<T, ResidualDim>& r = result.mResiduals[i];
    Eigen::Matrix<T, ResidualDim, 1> residual;
    if (!residualOf(i, residual)) return;
    r.mResidual = residual;
    r.mSquaredError = residual.squaredNorm();
    r.mIsInlier = r.mSquaredError < threshold2;
    if (r.mIsInlier) {
      result.mInliers.push_back(i);
      sum += r.mSquaredError;
    }
  };
  ForEachListed(n, indices, score);
  result.mScore = result.mInliers.empty() ? T(0) : std::sqrt(sum / T(result.mInliers.size()));
  return result;
}

// The inlier count that ScoreResiduals gives for the same arguments, without building the
// residual list.
template <typename T, int ResidualDim, typename ResidualOf>
std::size_t CountInliers(std::size_t n, const std::vector<uint64>& indices, T threshold,
                         ResidualOf residualOf) {
  const T threshold2 = threshold * threshold;
  std::size_t count = 0;
  auto score = [&](std::size_t i) {
    Eigen::Matrix<T, ResidualDim, 1> residual;
    if (residualOf(i, residual) && residual.squaredNorm() < threshold2) ++count;
  };
  ForEachListed(n, indices, score);
  return count;
}

// T: data scalar, S: model scalar, SampleSize: minimal sample, SourceDim / TargetDim: point
// dimensions, ResidualDim: residual dimension, M: the model type. Estimators are used through
// their own type (Ransac<Estimator>); the base is never deleted through, hence the protected
// non-virtual destructor.
template <typename T, typename S, int SampleSize, int SourceDim, int TargetDim, int ResidualDim,
          typename M>
class Model {
 public:
  using Scalar = T;
  using ModelScalar = S;
  using ModelType = M;
  using Data = CorrespondenceData<T, SourceDim, TargetDim>;
  using Result = ResidualResult<T, ResidualDim>;
  using Indices = std::vector<uint64>;
  static constexpr int kSampleSize = SampleSize;

  // Fits `model` to the listed correspondences (all when `sample` is empty). Returns false,
  // leaving `model` unspecified, when no finite model can be made (too few or degenerate
  // points, indices out of range).
  virtual bool estimate(M& model, const Data& data, const Indices& sample) = 0;

  // Residuals of `model` at the listed correspondences (all when `indices` is empty); the
  // result has one entry per correspondence, unlisted ones left at their defaults. Indices
  // out of range are skipped.
  virtual Result computeResiduals(const Data& data, const M& model, const Indices& indices) const = 0;

  // Refits on `residuals.mInliers`. On success replaces `residuals` by the refined model's
  // residuals over all correspondences and returns the refined model; otherwise returns
  // `start` and leaves `residuals` unchanged.
  virtual M refineOnInliers(Result& residuals, const Data& data, const M& start) = 0;

  // False rejects the sample before estimating.
  virtual bool isValidSample(const Data& data, const Indices& sample) const = 0;

 protected:
  Model() = default;
  Model(const Model&) = default;
  Model& operator=(const Model&) = default;
  ~Model() = default;
};

}  // namespace OKAVision
