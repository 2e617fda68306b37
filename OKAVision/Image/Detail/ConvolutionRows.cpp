/*
 * Plain C++ row kernels of the separable blur. The horizontal ones filter the interior columns of
 * one source row into a work row; the vertical ones combine k work rows, one per tap, into an
 * output row. The floating-point ones dispatch on k to templates with a fixed tap count, and any k
 * other than 3 or 5 takes the 7-tap template.
 */
#include "OKAVision/Image/Detail/ConvolutionRows.h"

namespace OKAVision {
namespace Detail {

void FixedHorizontalRow(const uint8* src, int32* work, int32 width, const int32* taps, int32 k) {
  const int32 r = (k - 1) / 2;
  for (int32 x = r; x < width - r; ++x) {
    int32 sum = 0;
    for (int32 j = 0; j < k; ++j) sum += static_cast<int32>(src[x - r + j]) * taps[j];
    // The shift drops the 16 fractional bits of the tap products, so each work value carries the
    // taps' fixed-point scale only once into the vertical pass.
    work[x] = sum >> 16;
  }
}

void FixedVerticalRow(const int32* const* rows, uint8* dst, int32 width, const int32* taps,
                      int32 k) {
  for (int32 x = 0; x < width; ++x) {
    int32 sum = 0;
    for (int32 j = 0; j < k; ++j) sum += rows[j][x] * taps[j];
    // Adding 32768, half of 1 << 16, rounds to nearest: a sum of 0x7F8000 (127.5) gives (0x7F8000
    // + 0x8000) >> 16 = 128.
    dst[x] = static_cast<uint8>((sum + 32768) >> 16);
  }
}

namespace {

template <int K>
void FloatHorizontalRowK(const uint8* src, double* work, int32 width, const double* taps) {
  constexpr int32 r = (K - 1) / 2;
  for (int32 x = r; x < width - r; ++x) {
    double sum = 0.0;
    for (int32 j = 0; j < K; ++j) sum += static_cast<double>(src[x - r + j]) * taps[j];
    work[x] = sum;
  }
}

template <int K>
void FloatVerticalRowK(const double* const* rows, uint8* dst, int32 begin, int32 end,
                       const double* taps) {
  for (int32 x = begin; x < end; ++x) {
    double sum = 0.0;
    for (int32 j = 0; j < K; ++j) sum += rows[j][x] * taps[j];
    // Truncated through int32, not rounded: a sum of 127.9 stores 127.
    dst[x] = static_cast<uint8>(static_cast<int32>(sum));
  }
}

}  // namespace

void FloatHorizontalRow(const uint8* src, double* work, int32 width, const double* taps,
                        int32 k) {
  if (k == 3) {
    FloatHorizontalRowK<3>(src, work, width, taps);
  } else if (k == 5) {
    FloatHorizontalRowK<5>(src, work, width, taps);
  } else {
    FloatHorizontalRowK<7>(src, work, width, taps);
  }
}

void FloatVerticalRow(const double* const* rows, uint8* dst, int32 begin, int32 end,
                      const double* taps, int32 k) {
  if (k == 3) {
    FloatVerticalRowK<3>(rows, dst, begin, end, taps);
  } else if (k == 5) {
    FloatVerticalRowK<5>(rows, dst, begin, end, taps);
  } else {
    FloatVerticalRowK<7>(rows, dst, begin, end, taps);
  }
}

}  // namespace Detail
}  // namespace OKAVision
