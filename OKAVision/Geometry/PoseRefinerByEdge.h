#pragma once

#include <limits>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/EdgeCorrespondence.h"
#include "OKAVision/Geometry/MEstimator.h"
#include "OKAVision/Geometry/SE3.h"

namespace OKAVision {

// The state of one correspondence at the pose of the last evaluation.
struct EdgeResidual {
  Eigen::Vector3f mCameraPoint = Eigen::Vector3f::Zero();  // R X + t
  Eigen::Vector2f mProjection = Eigen::Vector2f::Zero();   // (x / z, y / z)
  float mDistance = 0.0f;         // signed distance to the chosen candidate along the normal
  float mSquaredDistance = 0.0f;  // +infinity for a point that cannot be projected
  float mWeight = 0.0f;           // candidate weight times the robust weight; 0 when unusable
  uint8 mCandidate = 0;           // index of the chosen candidate
  bool mUsable = false;           // in front of the camera with a finite projection
};

// Gauss-Newton refinement of a pose (object to camera) so that model sample points land on image
// edge points, each error measured along its projected edge normal in normalised image
// coordinates. Every evaluation picks, per correspondence, the nearest candidate along the
// normal; with a Huber estimator the threshold is re-estimated from the residuals (robust scale)
// or fixed, and the weights are reweighted.
//
// A refiner is a short-lived value owned by one thread.
template <typename Scalar>
class PoseRefinerByEdge {
 public:
  using Pose = SE3<Scalar>;
  using Vector6 = Eigen::Matrix<Scalar, 6, 1>;

  // Iterates from `start` until converged(), a singular normal matrix, or a step shorter than
  // mStepThreshold (not applied). Each pass evaluates, solves and applies
  // pose = exp(step)^-1 * pose. `huber` (may be null, not owned) is re-thresholded by every
  // evaluation. Correspondences whose point lies at depth <= 0 or projects to a non-finite
  // position take no part. With fewer than six usable correspondences the pose cannot be
  // determined: the loop ends with the pose reached so far (`start` when that happens in the
  // first pass). The rotation is renormalised after every update.
  Pose refine(const std::vector<EdgeCorrespondence>& correspondences, const Pose& start,
              Huber<Scalar>* huber);

  // Fills mResiduals (resized to the correspondences) and mCost (RMS of the usable distances;
  // the largest float when none is usable) at `pose`; with `huber`, sets its threshold
  // (mFixedHuberThreshold or the robust scale of the squared distances with 6 parameters; 0
  // becomes 1e-31) and multiplies each weight by its Huber weight.
  void evaluate(const std::vector<EdgeCorrespondence>& correspondences, const Pose& pose,
                Huber<Scalar>* huber);

  // The Gauss-Newton step of the last evaluation (translation part first). False when the
  // weighted normal matrix has rank below 6 (then `step` is untouched).
  bool solveUpdate(const std::vector<EdgeCorrespondence>& correspondences, Vector6& step) const;

  // mIterations >= mMinIterations and (mCostThreshold > mCost or mIterations > mMaxIterations).
  bool converged() const;

  std::vector<EdgeResidual> mResiduals;
  int32 mMinIterations = 2;
  int32 mMaxIterations = 10;
  Scalar mCostThreshold = Scalar(0);
  Scalar mStepThreshold = Scalar(1e-9);
  Scalar mFixedHuberThreshold = Scalar(0);
  bool mUseFixedHuberThreshold = false;
  int32 mIterations = 0;
  Scalar mCost = std::numeric_limits<Scalar>::max();
  int32 mUsableCount = 0;  // usable residuals of the last evaluation

  static constexpr Scalar kSmallestHuberThreshold = Scalar(1e-31);

 private:
  std::vector<Scalar> mSquared;  // evaluate's work space: the usable squared distances
};

extern template class PoseRefinerByEdge<float>;

}  // namespace OKAVision
