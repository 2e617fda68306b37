#pragma once

#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Feature/BinaryDescriptor.h"

namespace OKAVision {

// A FAST corner: position in pixels (relative to the searched view until selection adds the
// cell origin) and its score (0 from an unscored search).
struct CornerPoint {
  int32 x = 0;
  int32 y = 0;
  int32 score = 0;
};

// One accepted corner of FastCornerDetector, in level-0 pixels.
struct FeaturePoint {
  double mCornerX = 0.0;  // accepted corner position (whole numbers)
  double mCornerY = 0.0;
  int32 mScore = 0;
  double mX = -1.0;  // position used on the other levels; the corner position once accepted
  double mY = -1.0;
  int8 mHighestLevel = 0;  // highest pyramid level with a descriptor / where still a corner
  std::vector<BinaryDescriptor> mDescriptors;  // one per level, level 0 first
  // Tests of the level-0 descriptor that noise may turn (FastCornerDetector::Settings::
  // mWeakBitLimit); all clear when not asked for.
  BinaryDescriptor mWeakBits;
};

}  // namespace OKAVision
