/*
 * Implements the edge-based pose refiner for float. refine() alternates evaluate() and
 * solveUpdate() over the same correspondences. evaluate() moves each model point into the camera,
 * keeps the candidate nearest along the edge normal and sets the Huber weights. solveUpdate()
 * builds the weighted 6 x 6 normal equations from mResiduals and solves them. mResiduals and
 * mUsableCount carry one evaluation into the next solve, so a solve must follow an evaluate at the
 * current pose.
 */
#include "OKAVision/Geometry/PoseRefinerByEdge.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Geometry/Detail/EdgeNormalEquations.h"

namespace OKAVision {

namespace {

constexpr int kPoseParameters = 6;

}  // namespace

template <typename Scalar>
void PoseRefinerByEdge<Scalar>::evaluate(const std::vector<EdgeCorrespondence>& correspondences,
                                         const Pose& pose, Huber<Scalar>* huber) {
  mResiduals.resize(correspondences.size());
  const Eigen::Matrix3f R = pose.rotationMatrix().template cast<float>();
  const Eigen::Vector3f t = pose.mTranslation.template cast<float>();
  Scalar sum = Scalar(0);
  mUsableCount = 0;
  std::vector<Scalar>& squared = mSquared;
  squared.clear();
  for (std::size_t c = 0; c < correspondences.size(); ++c) {
    const EdgeCorrespondence& correspondence = correspondences[c];
    EdgeResidual& residual = mResiduals[c];
    residual = EdgeResidual();
    residual.mCameraPoint = R * correspondence.mModelPoint + t;
    const Eigen::Vector3f& X = residual.mCameraPoint;
    residual.mSquaredDistance = std::numeric_limits<float>::infinity();
    // The negated test also rejects a NaN depth; such a residual stays unusable with infinite
    // squared distance and zero weight.
    if (!(X.z() > 0.0f)) continue;
    residual.mProjection = Eigen::Vector2f(X.x() / X.z(), X.y() / X.z());
    if (!residual.mProjection.allFinite() || correspondence.mCandidates.empty()) continue;
    const float nx = correspondence.mNormal.x();
    const float ny = correspondence.mNormal.y();
    bool found = false;
    for (std::size_t k = 0; k < correspondence.mCandidates.size(); ++k) {
      const EdgeCandidate& candidate = correspondence.mCandidates[k];
      const float d = (candidate.mNormalized.x() - residual.mProjection.x()) * nx +
                      (candidate.mNormalized.y() - residual.mProjection.y()) * ny;
      // The first candidate is always taken; a later one replaces it only when strictly nearer, so
      // ties keep the lowest index.
      if (!found || d * d < residual.mSquaredDistance) {
        found = true;
        residual.mDistance = d;
        residual.mSquaredDistance = d * d;
        residual.mWeight = candidate.mWeight;
        residual.mCandidate = static_cast<uint8>(k);
      }
    }
    // A non-finite distance leaves the correspondence out of the cost, the robust scale and the
    // normal equations.
    if (!std::isfinite(residual.mSquaredDistance)) {
      residual.mSquaredDistance = std::numeric_limits<float>::infinity();
      residual.mWeight = 0.0f;
      continue;
    }
    residual.mUsable = true;
    ++mUsableCount;
    sum += residual.mSquaredDistance;
    squared.push_back(residual.mSquaredDistance);
  }
  mCost = mUsableCount > 0 ? std::sqrt(sum / Scalar(mUsableCount))
                           : std::numeric_limits<Scalar>::max();
  if (huber == nullptr) return;
  Scalar threshold = mUseFixedHuberThreshold ? mFixedHuberThreshold
                                             : estimateRobustScaleInPlace(squared, kPoseParameters);
  // A zero scale (for instance every usable distance exactly 0) would make the Huber threshold
  // zero, so the floor is used instead.
  if (threshold == Scalar(0)) threshold = kSmallestHuberThreshold;
  huber->setThreshold(threshold);
  for (EdgeResidual& residual : mResiduals) {
    if (residual.mUsable) residual.mWeight *= huber->weight(residual.mDistance);
  }
}

template <typename Scalar>
bool PoseRefinerByEdge<Scalar>::solveUpdate(const std::vector<EdgeCorrespondence>& correspondences,
                                            Vector6& step) const {
  using Matrix6 = Eigen::Matrix<Scalar, 6, 6>;
  Matrix6 H;
  Vector6 g;
  const std::size_t count = std::min(correspondences.size(), mResiduals.size());
  // The AVX2 accumulator is chosen at run time when the CPU supports it; both fill H and g from
  // the same inputs.
  const auto accumulate =
      UseAvx2() ? Detail::AccumulateEdgeNormalEquationsAvx2 : Detail::AccumulateEdgeNormalEquations;
  accumulate(mResiduals.data(), correspondences.data(), count, H.data(), g.data());
  const Eigen::FullPivLU<Matrix6> lu(H);
  if (lu.rank() < 6) return false;
  step = -lu.solve(g);
  return step.allFinite();
}

template <typename Scalar>
bool PoseRefinerByEdge<Scalar>::converged() const {
  // mCost is measured before the step just applied. With the defaults (min 2, max 10, cost
  // threshold 0) the cost test never holds, so the loop stops after the 11th applied step.
  return mIterations >= mMinIterations && (mCostThreshold > mCost || mIterations > mMaxIterations);
}

template <typename Scalar>
typename PoseRefinerByEdge<Scalar>::Pose PoseRefinerByEdge<Scalar>::refine(
    const std::vector<EdgeCorrespondence>& correspondences, const Pose& start,
    Huber<Scalar>* huber) {
  mResiduals.assign(correspondences.size(), EdgeResidual());
  mIterations = 0;
  Pose pose = start;
  for (;;) {
    ++mIterations;
    evaluate(correspondences, pose, huber);
    // Fewer than six usable residuals cannot make the normal matrix rank 6, so the loop stops
    // before solving.
    if (mUsableCount < kPoseParameters) break;
    Vector6 step;
    if (!solveUpdate(correspondences, step)) break;
    // A step below the threshold is not applied.
    if (step.squaredNorm() < mStepThreshold * mStepThreshold) break;
    pose = Pose::exp(step).inverse() * pose;
    pose.mRotation.normalize();
    if (converged()) break;
  }
  return pose;
}

// Explicit instantiation that matches the extern template declared in the header.
template class PoseRefinerByEdge<float>;

}  // namespace OKAVision
