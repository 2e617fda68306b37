#pragma once

#include <deque>

#include "RIRERI/ObjectTracker/PoseSmoother/PoseAveraging.h"
#include "RIRERI/ObjectTracker/PoseSmoother/SmoothingMethod.h"

namespace OKAVision {

// Moving average over the last mWindowSizeMA poses (a window below 1 counts as 1). Until the
// window is full each pose passes unchanged.
template <typename T>
class SmoothingMethodMA : public SmoothingMethod<T> {
 public:
  SE3<T> smooth(const SE3<T>& pose) override {
    this->mInitialized = true;
    mWindow.push_back(pose);
    if (mWindow.size() < SanitizedWindowSize(this->mParameters.mWindowSizeMA)) return pose;
    const SE3<T> mean = computeMeanPose(mWindow.begin(), mWindow.end());
    // Also trims a window left longer by a smaller window size set since.
    while (mWindow.size() >= SanitizedWindowSize(this->mParameters.mWindowSizeMA)) {
      mWindow.pop_front();
    }
    return mean;
  }

  void reset() override {
    this->mInitialized = false;
    mWindow.clear();
  }

  std::deque<SE3<T>> mWindow;  // oldest first
};

}  // namespace OKAVision
