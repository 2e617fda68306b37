#pragma once

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/MEstimator.h"
#include "OKAVision/Geometry/SE3.h"

#include <Eigen/Core>

#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

// Gauss-Newton refinement of a world-to-camera pose from 3-D points and their observed
// normalised (undistorted) image positions, with Huber weights whose threshold follows the
// robust scale of the residuals.
namespace OKAVision {

class PoseOptimizer {
 public:
  using Vector2 = Eigen::Vector2d;
  using Vector3 = Eigen::Vector3d;
  using Vector6 = Eigen::Matrix<double, 6, 1>;

  // Threshold floor and initial Huber threshold (a single-precision literal).
  static constexpr double kTinyThreshold = static_cast<double>(1e-31f);

  struct Options {
    int32 mMinIterations = 2;       // accepted steps before the RMS test or the cap may stop
    int32 mMaxIterations = 20;      // cap: at most mMaxIterations + 1 accepted steps
    double mRMSThreshold = 1e-14;   // stop once the RMS error is below
    double mStepThreshold = 1e-9;   // stop once |step| is below
    bool mUseRobustKernel = true;   // Huber weights from the robust scale
  };

  // Work data of one optimize() call; readable until the next call.
  struct Problem {
    // The caller's vectors, set only during optimize() (null afterwards).
    const std::vector<Vector3>* mPoints = nullptr;
    const std::vector<Vector2>* mObservations = nullptr;
    uint32 mIteration = 0;  // accepted steps
    std::size_t mNumPoints = 0;
    std::vector<Vector3> mTransformedPoints;  // camera-frame points of the evaluated pose
    std::vector<Vector2> mProjections;        // (x/z, y/z); (0, 0) for points at depth <= 0
    std::vector<Vector2> mResiduals;          // observation - projection; (0, 0) at depth <= 0
    // |residual|^2; the largest double for points at depth <= 0 (never inliers).
    std::vector<double> mSquaredErrors;
    std::vector<double> mWeights;             // normal-equation weights; 0 at depth <= 0
    double mRMSError = std::numeric_limits<double>::max();  // over points in front
    double mPreviousRMSError = std::numeric_limits<double>::max();
  };

  PoseOptimizer() = default;

  // Refines mPose from `start` so that the points project onto the observations. Never fails:
  // the loop ends at the step threshold, the RMS threshold (after mMinIterations steps), the
  // iteration cap or a rank-deficient normal matrix, leaving the last accepted pose; judge it
  // by problem().mRMSError and the per-point errors. Points at depth <= 0 under the evaluated
  // pose take no part. With fewer observations than points, or no points, mPose = `start` and
  // nothing is evaluated. The vectors are read only during the call.
  void optimize(const std::vector<Vector3>& points, const std::vector<Vector2>& observations,
                const SE3<double>& start);

  // Recomputes the problem for `pose`; with `robust` and more than 6 points in front, also the
  // Huber threshold and the weights. Requires a problem set up by optimize().
  void evaluate(const SE3<double>& pose, bool robust);

  // Gauss-Newton step of the current evaluation into `step`; false when the 6 x 6 normal
  // matrix is rank-deficient (step unchanged).
  bool solveNormalEquations(Vector6& step) const;

  // The stop test: true while fewer than mMinIterations steps are accepted; else false once the
  // RMS error is below mRMSThreshold; else true while the step count is <= mMaxIterations.
  bool shouldContinue() const;

  // Sizes the work vectors to n (zeroed) and resets both RMS fields.
  void resizeProblem(std::size_t n);

  const SE3<double>& pose() const { return mPose; }
  // Null before the first optimize().
  const Problem* problem() const { return mProblem.get(); }
  const Huber<double>& robustKernel() const { return mRobustKernel; }

  SE3<double> mPose;
  std::unique_ptr<Problem> mProblem;
  Huber<double> mRobustKernel{kTinyThreshold};
  Options mOptions;
};

}  // namespace OKAVision
