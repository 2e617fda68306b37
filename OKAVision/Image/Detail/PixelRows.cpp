/*
 * Plain row kernels that define exact results: a binary threshold, a byte sum wrapping modulo
 * 2^32, and a Q15-weighted RGB-to-grey conversion.
 */
#include "OKAVision/Image/Detail/PixelRows.h"

#include <algorithm>

namespace OKAVision {
namespace Detail {

void ThresholdRow(const uint8* src, uint8* dst, int32 count, uint8 threshold) {
  for (int32 i = 0; i < count; ++i) dst[i] = src[i] > threshold ? 255 : 0;
}

uint32 SumRow(const uint8* src, int32 count) {
  uint32 sum = 0;
  for (int32 i = 0; i < count; ++i) sum += src[i];
  return sum;
}

void RGBToGrayRow(const uint8* rgb, uint8* dst, int32 count, GrayWeights weights) {
  for (int32 i = 0; i < count; ++i) {
    const uint8* p = rgb + 3 * i;
    // Each channel is rounded separately before summing: 100 with weight 16384 gives (1638400 +
    // 16384) >> 15 = 50.
    const uint32 gray = ((p[0] * weights.r + 16384) >> 15) + ((p[1] * weights.g + 16384) >> 15) +
                        ((p[2] * weights.b + 16384) >> 15);
    dst[i] = static_cast<uint8>(std::min<uint32>(gray, 255));
  }
}

}  // namespace Detail
}  // namespace OKAVision
