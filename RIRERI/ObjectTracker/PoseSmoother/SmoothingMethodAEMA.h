#pragma once

#include <deque>

#include <Eigen/Core>

#include "RIRERI/ObjectTracker/PoseSmoother/SmoothingMethodEMA.h"

namespace OKAVision {

// Adaptive EMA: each twist component takes the coefficient of the first table pair whose
// criterion is strictly greater than that component's largest absolute change over the last
// mDiffWindowSizeAEMA updates (translation table for 0-2, rotation table for 3-5); without such a
// pair, or for a coefficient outside [0, 1), the component follows the measurement.
template <typename T>
class SmoothingMethodAEMA : public SmoothingMethodEMA<T> {
 public:
  using Vector6 = typename SmoothingMethodEMA<T>::Vector6;

  SE3<T> smooth(const SE3<T>& pose) override {
    this->mInitialized = true;
    const SmoothingParameters& parameters = this->mParameters;
    const Vector6 v = poseTwist(pose);
    const uint32 window = SanitizedWindowSize(parameters.mDiffWindowSizeAEMA);
    while (mDiffWindow.size() >= window) mDiffWindow.pop_front();
    mDiffWindow.push_back((v - mPrevious).cwiseAbs());
    mPrevious = v;
    mMaxDiff.setZero();
    for (const Vector6& diff : mDiffWindow) mMaxDiff = mMaxDiff.cwiseMax(diff);
    for (int i = 0; i < 6; ++i) {
      const SmoothingTable& table = i < 3 ? parameters.mTranslationTable : parameters.mRotationTable;
      mCoefficients[i] = T(0);
      for (const auto& pair : table) {
        if (pair.first > static_cast<double>(mMaxDiff[i])) {
          mCoefficients[i] = static_cast<T>(SanitizedCoefficient(pair.second));
          break;
        }
      }
    }
    const Vector6 ones = Vector6::Ones();
    this->mAverage = mCoefficients.cwiseProduct(this->mAverage) +
                     (ones - mCoefficients).cwiseProduct(v);
    const uint32 k = this->mCount++;
    if (k < static_cast<uint32>(parameters.mBiasCorrectionSteps)) {
      mWeights = mCoefficients.cwiseProduct(mWeights) + (ones - mCoefficients);
      return poseFromTwist<T>(this->mAverage.cwiseQuotient(mWeights));
    }
    return poseFromTwist<T>(this->mAverage);
  }

  void reset() override {
    SmoothingMethodEMA<T>::reset();
    mWeights.setZero();
    mPrevious.setZero();
    mDiffWindow.clear();
  }

  Vector6 mWeights = Vector6::Zero();
  std::deque<Vector6> mDiffWindow;  // oldest first
  Vector6 mMaxDiff = Vector6::Zero();
  Vector6 mPrevious = Vector6::Zero();
  Vector6 mCoefficients = Vector6::Zero();
};

}  // namespace OKAVision
