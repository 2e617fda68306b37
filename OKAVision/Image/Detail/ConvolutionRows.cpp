#include "OKAVision/Image/Detail/ConvolutionRows.h"

namespace OKAVision {
namespace Detail {

void FixedHorizontalRow(const uint8* src, int32* work, int32 width, const int32* taps, int32 k) {
  const int32 r = (k - 1) / 2;
  for (int32 x = r; x < width - r; ++x) {
    int32 sum = 0;
    for (int32 j = 0; j < k; ++j) sum += static_cast<int32>(src[x - r + j]) * taps[j];
    work[x] = sum >> 16;
  }
}

void FixedVerticalRow(const int32* const* rows, uint8* dst, int32 width, const int32* taps,
                      int32 k) {
  for (int32 x = 0; x < width; ++x) {
    int32 sum = 0;
    for (int32 j = 0; j < k; ++j) sum += rows[j][x] * taps[j];
    dst[x] = static_cast<uint8>((sum + 32768) >> 16);
  }
}

}  // namespace Detail
}  // namespace OKAVision
