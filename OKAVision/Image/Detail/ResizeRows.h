#pragma once

#include <algorithm>

#include "OKAVision/Common/Types.h"

// Row kernels of the 50 % and 66 % reductions over interleaved 8-bit channels. The plain C++
// templates define the result; the AVX2 versions (only when UseAvx2()) match them exactly.
namespace OKAVision {
namespace Detail {

// dst[x] = (sum of the 2 x 2 block at column 2x of rows r0, r1) >> 2, per channel, x < count.
template <int N>
inline void HalfRow(const uint8* r0, const uint8* r1, uint8* dst, int32 count) {
  for (int32 x = 0; x < count; ++x) {
    for (int c = 0; c < N; ++c) {
      const int32 a = 2 * x * N + c;
      dst[x * N + c] = static_cast<uint8>((r0[a] + r0[a + N] + r1[a] + r1[a + N]) >> 2);
    }
  }
}
void HalfRowGrayAvx2(const uint8* r0, const uint8* r1, uint8* dst, int32 count);

// Source index pair of destination index i in the 66 % pattern, clamped to size - 1.
inline void TwoThirdsPair(int32 i, int32 size, int32& first, int32& second) {
  const int32 m = i / 2;
  first = (i % 2 == 0) ? 3 * m : 3 * m + 2;
  second = (i % 2 == 0) ? 3 * m + 2 : 3 * m + 3;
  first = std::min(first, size - 1);
  second = std::min(second, size - 1);
}

// One destination row of the 66 % reduction for columns [begin, end): r0, r1 are the source rows
// of the row pair (weights 1 and 2), srcWidth the source width in pixels.
template <int N>
inline void TwoThirdsRow(const uint8* r0, const uint8* r1, uint8* dst, int32 begin, int32 end,
                         int32 srcWidth) {
  for (int32 x = begin; x < end; ++x) {
    int32 x0 = 0;
    int32 x1 = 0;
    TwoThirdsPair(x, srcWidth, x0, x1);
    for (int c = 0; c < N; ++c) {
      const int32 sum =
          r0[x0 * N + c] + 2 * r0[x1 * N + c] + 2 * r1[x0 * N + c] + 4 * r1[x1 * N + c];
      dst[x * N + c] = static_cast<uint8>((sum * 3641 + 16384) >> 15);
    }
  }
}
void TwoThirdsRowGrayAvx2(const uint8* r0, const uint8* r1, uint8* dst, int32 dstWidth,
                          int32 srcWidth);
void TwoThirdsRowRGBAvx2(const uint8* r0, const uint8* r1, uint8* dst, int32 dstWidth,
                         int32 srcWidth);

}  // namespace Detail
}  // namespace OKAVision
