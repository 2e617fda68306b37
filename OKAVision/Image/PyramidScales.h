#pragma once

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

}  // namespace RIRERI
