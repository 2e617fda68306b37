#pragma once

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/ConvolutionWorkspace.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {

// Separable Gaussian blur of a grey image with 3, 5 or 7 taps (normalised exp(-i^2 / 2 sigma^2)),
// in double arithmetic (results truncated) or with 16.16 fixed-point taps (results rounded).
//
// `dst` may be `src` itself (in place) and is reallocated to the source size when its size
// differs. Only the interior is written: the floating-point blur leaves a frame of kernel-radius
// width untouched (0 in a new destination, the source when in place); the fixed-point blur
// leaves the top and bottom rows of that frame untouched and sets its side columns to 0.
// `workspace` (owned by the caller, may be null) holds the work images between calls when
// `useWorkspace` is set; it must not serve two blurs at the same time.
// Does nothing at all (dst untouched) for an empty source, a kernel size other than 3, 5 or 7,
// or a sigma that is not > 0.
void GaussianBlur(const GrayImage& src, GrayImage& dst, int32 kernelSize, double sigma,
                  bool fixedPoint, ConvolutionWorkspace* workspace = nullptr,
                  bool useWorkspace = false);

}  // namespace OKAVision
