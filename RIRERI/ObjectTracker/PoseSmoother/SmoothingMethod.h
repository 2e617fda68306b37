#pragma once

#include "OKAVision/Geometry/SE3.h"
#include "RIRERI/ObjectTracker/PoseSmoother/SmoothingParameters.h"

namespace OKAVision {

// A per-target pose filter. States: empty (after construction or reset(), mInitialized false)
// and holding data (after the first smooth()). Used on one thread only (the framework's result
// merge); no locking.
template <typename T>
class SmoothingMethod {
 public:
  virtual ~SmoothingMethod() = default;

  // Returns the smoothed pose of `pose` and takes it into the filter's data.
  virtual SE3<T> smooth(const SE3<T>& pose) = 0;

  // Forgets all data; the next smooth() starts afresh.
  virtual void reset() = 0;

  bool isInitialized() const { return mInitialized; }

  SmoothingParameters mParameters;
  bool mInitialized = false;
};

}  // namespace OKAVision
