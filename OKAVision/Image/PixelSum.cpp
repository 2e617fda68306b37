/*
 * Sums grey pixel values row by row, choosing the AVX2 row sum or the plain one once per call.
 */
#include "OKAVision/Image/PixelSum.h"

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Image/Detail/PixelRows.h"

namespace OKAVision {

uint32 SumPixels(const GrayImage& image) {
  if (image.empty() || image.data() == nullptr) return 0;
  const bool avx2 = UseAvx2();
  uint32 sum = 0;
  for (int32 y = 0; y < image.height(); ++y) {
    const uint8* row = &image.row(y)[0][0];
    // Wraps modulo 2^32 past 4294967295.
    sum += avx2 ? Detail::SumRowAvx2(row, image.width()) : Detail::SumRow(row, image.width());
  }
  return sum;
}

}  // namespace OKAVision
