#pragma once

#include <Eigen/Core>

#include "RIRERI/ObjectTracker/PoseSmoother/PoseAveraging.h"
#include "RIRERI/ObjectTracker/PoseSmoother/SmoothingMethod.h"

namespace OKAVision {

// Exponential moving average of the pose twists with bias correction during the first
// mBiasCorrectionSteps updates: the first output after construction or reset() equals the input.
// A coefficient outside [0, 1) counts as 0 (no smoothing).
template <typename T>
class SmoothingMethodEMA : public SmoothingMethod<T> {
 public:
  using Vector6 = Eigen::Matrix<T, 6, 1>;

  SE3<T> smooth(const SE3<T>& pose) override {
    this->mInitialized = true;
    const Vector6 v = poseTwist(pose);
    const T a = static_cast<T>(SanitizedCoefficient(this->mParameters.mCoeffEMA));
    mAverage = a * mAverage + (T(1) - a) * v;
    const uint32 k = mCount++;
    if (k < static_cast<uint32>(this->mParameters.mBiasCorrectionSteps)) {
      mWeight = a * mWeight + (T(1) - a);
      return poseFromTwist<T>(mAverage / mWeight);
    }
    return poseFromTwist<T>(mAverage);
  }

  void reset() override {
    this->mInitialized = false;
    mCount = 0;
    mWeight = T(0);
    mAverage.setZero();
  }

  uint32 mCount = 0;
  T mWeight = T(0);
  Vector6 mAverage = Vector6::Zero();
};

}  // namespace OKAVision
