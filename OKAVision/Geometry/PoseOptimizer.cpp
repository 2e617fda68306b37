#include "OKAVision/Geometry/PoseOptimizer.h"

#include "OKAVision/Common/Profiler.h"

#include <Eigen/LU>

#include <cmath>

namespace OKAVision {

void PoseOptimizer::optimize(const std::vector<Vector3>& points,
                             const std::vector<Vector2>& observations, const SE3<double>& start) {
  OKA_PROFILE_BLOCK("OKAVision::PoseOptimizer::optimize");
  mProblem = std::make_unique<Problem>();
  mPose = start;
  if (points.empty() || observations.size() < points.size()) {
    resizeProblem(0);
    return;
  }
  mProblem->mPoints = &points;
  mProblem->mObservations = &observations;
  mProblem->mNumPoints = points.size();
  resizeProblem(points.size());

  const bool robust = mOptions.mUseRobustKernel;
  evaluate(mPose, robust);
  if (shouldContinue()) {
    for (;;) {
      Vector6 step;
      if (!solveNormalEquations(step)) break;
      const SE3<double> candidate = SE3<double>::exp(step).inverse() * mPose;
      evaluate(candidate, robust);
      if (step.squaredNorm() < mOptions.mStepThreshold * mOptions.mStepThreshold) break;
      mPose = candidate;
      ++mProblem->mIteration;
      if (!shouldContinue()) break;
    }
  }
  mProblem->mPoints = nullptr;
  mProblem->mObservations = nullptr;
}

void PoseOptimizer::evaluate(const SE3<double>& pose, bool robust) {
  Problem& p = *mProblem;
  p.mPreviousRMSError = p.mRMSError;
  const std::vector<Vector3>& points = *p.mPoints;
  const std::vector<Vector2>& observations = *p.mObservations;
  double sum = 0.0;
  std::vector<double> validSquaredErrors;
  validSquaredErrors.reserve(p.mNumPoints);
  for (std::size_t i = 0; i < p.mNumPoints; ++i) {
    const Vector3 x = pose.transform(points[i]);
    p.mTransformedPoints[i] = x;
    Vector2 projection = Vector2::Zero();
    Vector2 residual = Vector2::Zero();
    double squaredError = std::numeric_limits<double>::max();
    if (x.z() > 0.0) {
      projection = Vector2(x.x() / x.z(), x.y() / x.z());
      residual = observations[i] - projection;
      squaredError = residual.squaredNorm();
    }
    if (!(x.z() > 0.0) || !std::isfinite(squaredError)) {
      // Behind the camera, or not finite: no projection and no weight.
      p.mProjections[i] = Vector2::Zero();
      p.mResiduals[i] = Vector2::Zero();
      p.mSquaredErrors[i] = std::numeric_limits<double>::max();
      p.mWeights[i] = 0.0;
      continue;
    }
    p.mProjections[i] = projection;
    p.mResiduals[i] = residual;
    p.mSquaredErrors[i] = squaredError;
    sum += squaredError;
    validSquaredErrors.push_back(squaredError);
  }
  const std::size_t valid = validSquaredErrors.size();
  p.mRMSError = valid > 0 ? std::sqrt(sum / static_cast<double>(valid))
                          : std::numeric_limits<double>::max();

  if (robust && valid > 6) {
    double k = estimateRobustScale(validSquaredErrors, 6);
    if (k == 0.0) k = kTinyThreshold;
    mRobustKernel.setThreshold(k);
    for (std::size_t i = 0; i < p.mNumPoints; ++i) {
      if (p.mSquaredErrors[i] == std::numeric_limits<double>::max()) continue;
      const double r = p.mResiduals[i].norm();
      p.mWeights[i] = k >= r ? 1.0 : k / r;
    }
  } else {
    // Plain least squares on the points in front.
    for (std::size_t i = 0; i < p.mNumPoints; ++i) {
      p.mWeights[i] = p.mSquaredErrors[i] == std::numeric_limits<double>::max() ? 0.0 : 1.0;
    }
  }
}

bool PoseOptimizer::solveNormalEquations(Vector6& step) const {
  const Problem& p = *mProblem;
  Eigen::Matrix<double, 6, 6> h = Eigen::Matrix<double, 6, 6>::Zero();
  Vector6 g = Vector6::Zero();
  for (std::size_t i = 0; i < p.mNumPoints; ++i) {
    const double w = p.mWeights[i];
    if (w == 0.0) continue;
    const double u = p.mProjections[i].x();
    const double v = p.mProjections[i].y();
    const double invZ = 1.0 / p.mTransformedPoints[i].z();
    Eigen::Matrix<double, 2, 6> j;
    j << invZ, 0.0, -u * invZ, -u * v, 1.0 + u * u, -v,
        0.0, invZ, -v * invZ, -(1.0 + v * v), u * v, u;
    h.noalias() += w * (j.transpose() * j);
    g.noalias() += w * (j.transpose() * p.mResiduals[i]);
  }
  const Eigen::FullPivLU<Eigen::Matrix<double, 6, 6>> lu(h);
  if (lu.rank() != 6) return false;
  step = -lu.solve(g);
  return true;
}

bool PoseOptimizer::shouldContinue() const {
  const int64 iteration = static_cast<int64>(mProblem->mIteration);
  if (iteration < mOptions.mMinIterations) return true;
  if (mProblem->mRMSError < mOptions.mRMSThreshold) return false;
  return iteration <= mOptions.mMaxIterations;
}

void PoseOptimizer::resizeProblem(std::size_t n) {
  Problem& p = *mProblem;
  p.mTransformedPoints.assign(n, Vector3::Zero());
  p.mProjections.assign(n, Vector2::Zero());
  p.mResiduals.assign(n, Vector2::Zero());
  p.mSquaredErrors.assign(n, 0.0);
  p.mWeights.assign(n, 0.0);
  p.mRMSError = std::numeric_limits<double>::max();
  p.mPreviousRMSError = std::numeric_limits<double>::max();
}

}  // namespace OKAVision
