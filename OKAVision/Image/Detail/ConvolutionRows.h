#pragma once

#include "OKAVision/Common/Types.h"

// Row kernels of the fixed-point and floating-point blurs. The plain C++ versions define the result; the AVX2
// versions (callable only when UseAvx2()) produce exactly the same values.
namespace OKAVision {
namespace Detail {

// work[x] = (sum_j src[x - r + j] * taps[j]) >> 16 for r <= x < width - r, k = 2r + 1.
// Preconditions: k is 3, 5 or 7; width > 2r.
void FixedHorizontalRow(const uint8* src, int32* work, int32 width, const int32* taps, int32 k);
void FixedHorizontalRowAvx2(const uint8* src, int32* work, int32 width, const int32* taps, int32 k);

// dst[x] = low byte of ((sum_j rows[j][x] * taps[j]) + 32768) >> 16 for 0 <= x < width.
void FixedVerticalRow(const int32* const* rows, uint8* dst, int32 width, const int32* taps,
                      int32 k);
void FixedVerticalRowAvx2(const int32* const* rows, uint8* dst, int32 width, const int32* taps,
                          int32 k);

// Floating-point blur, in double arithmetic with the products summed in tap order from 0.0:
// work[x] = sum_j double(src[x - r + j]) * taps[j] for r <= x < width - r, k = 2r + 1.
// `scratch` (width doubles, AVX2 version only) receives the row converted to double.
// Preconditions: k is 3, 5 or 7; width > 2r.
void FloatHorizontalRow(const uint8* src, double* work, int32 width, const double* taps, int32 k);
void FloatHorizontalRowAvx2(const uint8* src, double* scratch, double* work, int32 width,
                            const double* taps, int32 k);

// dst[x] = low byte of int32(sum_j rows[j][x] * taps[j]) (truncated) for begin <= x < end.
void FloatVerticalRow(const double* const* rows, uint8* dst, int32 begin, int32 end,
                      const double* taps, int32 k);
void FloatVerticalRowAvx2(const double* const* rows, uint8* dst, int32 begin, int32 end,
                          const double* taps, int32 k);

// The screening's fixed point: sums are taken scaled by 2048 with 1 added (folded into the
// first term), q = trunc(2048 s + 1). The scaled error stays below 0.7 (2e-4 of the sum, and
// the rounding of values below 2^20), so 2048 v lies in (q - 2, q + 1) for the exact value v:
// when q mod 2048 >= 3 no multiple of 2048 lies there and trunc(v) = q / 2048.
constexpr float kScreenScale = 2048.0f;
constexpr int32 kScreenShift = 11;
constexpr int32 kScreenMinRemainder = 3;

// Screening passes of the floating-point blur (AVX2 with FMA, callable only when UseAvx2() and
// CpuHasFma(); their results are checked, never stored unchecked): single-precision sums of
// symmetric taps (taps[j] == taps[k - 1 - j]), each within 2e-4 of the exact value of the
// double blur.
// work[x] ~ sum_j src[x - r + j] * taps[j] for r <= x < width - r. Preconditions: k is 3, 5
// or 7; width - 2r >= 8.
void FloatScreenHorizontalRowAvx2(const uint8* src, float* work, int32 width, const float* taps,
                                  int32 k);
// For begin <= x < end (end - begin >= 8), with s ~ sum_j rows[j][x] * taps[j] and
// q = trunc(2048 s + 1): when q mod 2048 >= 3, dst[x] = q / 2048, which is then the double
// blur's truncated result (the scaled screening error stays below 0.7, so 2048 times the exact
// value lies in (q - 2, q + 1), which then holds no multiple of 2048); otherwise x is appended
// to `unclear` (at most end - begin + 8 entries, some x maybe twice) and dst[x] is left to the
// caller. Returns the number appended.
int32 FloatScreenVerticalRowAvx2(const float* const* rows, uint8* dst, int32 begin, int32 end,
                                 const float* taps, int32 k, int32* unclear);

// The screening passes sixteen columns at a time (AVX-512, callable only when UseAvx512()),
// with the AVX2 ones' operations in their order: the same sums, pixels and unclear columns.
// Preconditions as there, but width - 2r >= 16, end - begin >= 16, and `unclear` holding
// end - begin + 16 entries.
void FloatScreenHorizontalRowAvx512(const uint8* src, float* work, int32 width, const float* taps,
                                    int32 k);
int32 FloatScreenVerticalRowAvx512(const float* const* rows, uint8* dst, int32 begin, int32 end,
                                   const float* taps, int32 k, int32* unclear);

}  // namespace Detail
}  // namespace OKAVision
