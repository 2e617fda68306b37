/*
 * Thresholds a grey image row by row, handing each row to the AVX2 or the portable Detail routine.
 * Rows are fetched one at a time, so region views with their own strides work.
 */
#include "OKAVision/Image/Threshold.h"

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/Detail/PixelRows.h"

namespace OKAVision {

bool Threshold(const GrayImage& src, GrayImage& dst, uint8 threshold) {
  OKA_PROFILE_BLOCK("OKAVision::Threshold");
  if (src.empty() || dst.empty() || src.width() != dst.width() || src.height() != dst.height()) {
    return false;
  }
  const bool avx2 = UseAvx2();
  for (int32 y = 0; y < src.height(); ++y) {
    const uint8* in = &src.row(y)[0][0];
    uint8* out = &dst.row(y)[0][0];
    if (avx2) {
      Detail::ThresholdRowAvx2(in, out, src.width(), threshold);
    } else {
      Detail::ThresholdRow(in, out, src.width(), threshold);
    }
  }
  return true;
}

}  // namespace OKAVision
