#pragma once

#include <algorithm>
#include <vector>

#include "OKAVision/Common/Types.h"

// Row kernels of the 50 % and 66 % reductions and of bilinear sampling over interleaved 8-bit
// channels. The plain C++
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

// Horizontal step of bilinear sampling for one source row: for destination column x < count
// with source column x0 = x0s[x], x1 = min(x0 + 1, srcWidth - 1) and fraction fxs[x],
// out[x * N + c] = double(row[x0][c]) + double(row[x1][c] - row[x0][c]) * fxs[x].
template <int N>
inline void BilinearHorizontalRow(const uint8* row, const int32* x0s, const double* fxs,
                                  int32 begin, int32 end, int32 srcWidth, double* out) {
  for (int32 x = begin; x < end; ++x) {
    const int32 x0 = x0s[x];
    const int32 x1 = std::min(x0 + 1, srcWidth - 1);
    for (int c = 0; c < N; ++c) {
      const int32 a = row[x0 * N + c];
      const int32 b = row[x1 * N + c];
      out[x * N + c] = static_cast<double>(a) + static_cast<double>(b - a) * fxs[x];
    }
  }
}
// Byte shuffles of the AVX2 grey horizontal step for the leading groups of 8 destination columns
// whose two halves (4 columns each) read x0 and x0 + 1 inside 16 source bytes from the half's
// first x0, with those 16 bytes inside the row. Per group: the two halves' first source columns
// and two 32-byte masks that put the x0 bytes, then the x0 + 1 bytes, into 32-bit lanes.
struct BilinearShufflePlan {
  int32 groups = 0;
  std::vector<int32> starts;  // 2 per group
  std::vector<uint8> masks;   // 64 per group
};
// Builds the plan for columns x0s[0 .. count); x0s must not decrease.
void MakeBilinearShufflePlan(const int32* x0s, int32 count, int32 srcWidth,
                             BilinearShufflePlan& plan);

// The grey version; x0s must not decrease (positions accumulate a positive step). `plan` was
// made for the same x0s, count and srcWidth.
void BilinearHorizontalRowGrayAvx2(const uint8* row, const int32* x0s, const double* fxs,
                                   int32 count, int32 srcWidth, const BilinearShufflePlan& plan,
                                   double* out);

// Vertical step: dst[i] = low byte of int32(top[i] + (bottom[i] - top[i]) * fy) (truncated),
// i < count.
inline void BilinearVerticalRow(const double* top, const double* bottom, double fy, uint8* dst,
                                int32 begin, int32 end) {
  for (int32 i = begin; i < end; ++i) {
    dst[i] = static_cast<uint8>(static_cast<int32>(top[i] + (bottom[i] - top[i]) * fy));
  }
}
void BilinearVerticalRowAvx2(const double* top, const double* bottom, double fy, uint8* dst,
                             int32 count);

}  // namespace Detail
}  // namespace OKAVision
