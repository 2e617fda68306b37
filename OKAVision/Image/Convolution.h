#pragma once

#include "OKAVision/Image/ConvolutionWorkspace.h"
#include "OKAVision/Image/GaussianKernel.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {

// The two passes of the separable Gaussian blur for radius 1, 2 and 3.
//
// The horizontal pass writes the interior columns r <= x < width - r of a work image (the
// workspace's when `useWorkspace` and `workspace` is set, else the kernel's own; the whole
// filtered image in fixed point, a ring of K rows in floating point), the vertical pass the
// interior rows r <= y < height - r of `dst`:
// - floating point: only interior columns of those rows; every other pixel keeps its value;
// - fixed point (16.16): every column of those rows; the border columns come out 0 (the work
//   image's unwritten columns are cleared each call, so a reused workspace gives the same result).
// Rows are walked by stride, so `src` and `dst` may be region views; `dst` is reallocated to the
// source size when its size differs, and may be the same image as `src` (in-place blur).
// An empty source or an invalid kernel (sigma <= 0) writes nothing.
void Convolve3x3(GaussianKernel<3>& kernel, const GrayImage& src, GrayImage& dst,
                 ConvolutionWorkspace* workspace, bool useWorkspace);
void Convolve5x5(GaussianKernel<5>& kernel, const GrayImage& src, GrayImage& dst,
                 ConvolutionWorkspace* workspace, bool useWorkspace);
void Convolve7x7(GaussianKernel<7>& kernel, const GrayImage& src, GrayImage& dst,
                 ConvolutionWorkspace* workspace, bool useWorkspace);

}  // namespace OKAVision
