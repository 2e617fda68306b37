#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "OKAVision/Common/Types.h"

namespace RIRERI {

// Scale tables of an n-level pyramid with base b, for k = 0 .. n-1: b^k, 1 / b^k and (b^k)^2.
struct PyramidScales {
  std::vector<double> mScales;
  std::vector<double> mInvScales;
  std::vector<double> mSquaredScales;
};

// The tables for base `base` and `numLevels` levels (all empty for 0 levels).
std::unique_ptr<PyramidScales> makePyramidScales(double base, OKAVision::uint8 numLevels);

// The level whose squared scale is closest to `areaRatio` (how much larger a patch appears in
// the searched view than in the reference): 0 above the first squared scale, the last level
// below the last one, otherwise the nearest of the levels before the last (the lower level on
// ties). 0 for empty tables.
std::size_t closestLevel(const PyramidScales& scales, double areaRatio);

}  // namespace RIRERI
