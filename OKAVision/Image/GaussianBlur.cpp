/*
 * Builds the Gaussian kernel for the requested size from sigma and the fixed-point flag, then
 * hands it with the caller's workspace to the convolution of that size. Any other size reaches the
 * default branch and writes nothing.
 */
#include "OKAVision/Image/GaussianBlur.h"

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/Convolution.h"
#include "OKAVision/Image/GaussianKernel.h"

namespace OKAVision {

void GaussianBlur(const GrayImage& src, GrayImage& dst, int32 kernelSize, double sigma,
                  bool fixedPoint, ConvolutionWorkspace* workspace, bool useWorkspace) {
  OKA_PROFILE_BLOCK("OKAVision::GaussianBlur");
  switch (kernelSize) {
    case 3: {
      // The kernel is local to this call, so its own work images are freed on return.
      GaussianKernel<3> kernel(sigma, fixedPoint);
      Convolve3x3(kernel, src, dst, workspace, useWorkspace);
      break;
    }
    case 5: {
      GaussianKernel<5> kernel(sigma, fixedPoint);
      Convolve5x5(kernel, src, dst, workspace, useWorkspace);
      break;
    }
    case 7: {
      GaussianKernel<7> kernel(sigma, fixedPoint);
      Convolve7x7(kernel, src, dst, workspace, useWorkspace);
      break;
    }
    default:
      break;
  }
}

}  // namespace OKAVision
