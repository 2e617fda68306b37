#pragma once

#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {

// Work images that an owner of repeated Gaussian blurs keeps between calls, so that a sequence
// of equally sized frames allocates no blur memory after the first. The blur resizes them to each
// new source size (the floating-point ring to the source width). One workspace serves one blur at a time (no locking).
struct ConvolutionWorkspace {
  Image<PixelGrayD> mFloatWork;   // ring of horizontally filtered rows of the floating-point blur
  Image<PixelGray32> mFixedWork;  // horizontal pass of the 16.16 fixed-point blur
  std::vector<float> mScreenWork;  // ring of single-precision screening rows of the float blur
};

}  // namespace OKAVision
