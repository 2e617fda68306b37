#include <immintrin.h>

#include "OKAVision/Image/Detail/ConvolutionRows.h"

namespace OKAVision {
namespace Detail {

namespace {

// The AVX2 screening's operations, sixteen lanes at a time and in the same order, so every
// lane's sum is the same float.

// Sixteen source bytes at p as 32-bit integers.
__attribute__((target("avx512f"))) inline __m512i Widen16(const uint8* p) {
  return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <int K>
__attribute__((target("avx512f"))) inline __m512 ScreenHorizontal16(const uint8* src, int32 x,
                                                                   const __m512* taps) {
  constexpr int32 r = (K - 1) / 2;
  __m512 sum = _mm512_mul_ps(_mm512_cvtepi32_ps(Widen16(src + x)), taps[r]);
  for (int32 j = 0; j < r; ++j) {
    const __m512i pair = _mm512_add_epi32(Widen16(src + x - r + j), Widen16(src + x + r - j));
    sum = _mm512_fmadd_ps(_mm512_cvtepi32_ps(pair), taps[j], sum);
  }
  return sum;
}

template <int K>
__attribute__((target("avx512f"))) void FloatScreenHorizontalRowAvx512K(const uint8* src,
                                                                        float* work, int32 width,
                                                                        const float* taps) {
  constexpr int32 r = (K - 1) / 2;
  __m512 tapVectors[K];
  for (int32 j = 0; j < K; ++j) tapVectors[j] = _mm512_set1_ps(taps[j]);
  const int32 end = width - r;
  int32 x = r;
  for (; x + 16 <= end; x += 16) _mm512_storeu_ps(work + x, ScreenHorizontal16<K>(src, x, tapVectors));
  // The last columns as one block ending at the row's end (overlapping the one before).
  if (x < end) _mm512_storeu_ps(work + end - 16, ScreenHorizontal16<K>(src, end - 16, tapVectors));
}

// One block of sixteen outputs at x: stores all sixteen truncations and appends the columns
// they do not settle.
template <int K>
__attribute__((target("avx512f"))) inline int32 ScreenBlock16(const float* const* rows, uint8* dst,
                                                              int32 x, const __m512* taps,
                                                              int32* unclear) {
  constexpr int32 r = (K - 1) / 2;
  __m512 sum = _mm512_fmadd_ps(_mm512_loadu_ps(rows[r] + x), taps[r], _mm512_set1_ps(1.0f));
  for (int32 j = 0; j < r; ++j) {
    const __m512 pair = _mm512_add_ps(_mm512_loadu_ps(rows[j] + x), _mm512_loadu_ps(rows[K - 1 - j] + x));
    sum = _mm512_fmadd_ps(pair, taps[j], sum);
  }
  const __m512i q = _mm512_cvttps_epi32(sum);
  // Truncations lie in [0, 255] (sums of taps summing to 1), so the low byte is the value.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                   _mm512_cvtepi32_epi8(_mm512_srli_epi32(q, kScreenShift)));
  const __m512i remainders = _mm512_and_si512(q, _mm512_set1_epi32((1 << kScreenShift) - 1));
  unsigned unclearLanes =
      _mm512_cmplt_epi32_mask(remainders, _mm512_set1_epi32(kScreenMinRemainder));
  int32 count = 0;
  while (unclearLanes != 0) {
    unclear[count++] = x + __builtin_ctz(unclearLanes);
    unclearLanes &= unclearLanes - 1;
  }
  return count;
}

template <int K>
__attribute__((target("avx512f"))) int32 FloatScreenVerticalRowAvx512K(const float* const* rows,
                                                                       uint8* dst, int32 begin,
                                                                       int32 end, const float* taps,
                                                                       int32* unclear) {
  __m512 tapVectors[K];
  for (int32 j = 0; j < K; ++j) tapVectors[j] = _mm512_set1_ps(taps[j] * kScreenScale);
  // Held locally: the byte stores to dst could otherwise alias the caller's pointer list.
  const float* local[K];
  for (int32 j = 0; j < K; ++j) local[j] = rows[j];
  int32 count = 0;
  int32 x = begin;
  for (; x + 16 <= end; x += 16) count += ScreenBlock16<K>(local, dst, x, tapVectors, unclear + count);
  if (x < end) count += ScreenBlock16<K>(local, dst, end - 16, tapVectors, unclear + count);
  return count;
}

}  // namespace

__attribute__((target("avx512f"))) void FloatScreenHorizontalRowAvx512(const uint8* src,
                                                                       float* work, int32 width,
                                                                       const float* taps, int32 k) {
  if (k == 3) {
    FloatScreenHorizontalRowAvx512K<3>(src, work, width, taps);
  } else if (k == 5) {
    FloatScreenHorizontalRowAvx512K<5>(src, work, width, taps);
  } else {
    FloatScreenHorizontalRowAvx512K<7>(src, work, width, taps);
  }
}

__attribute__((target("avx512f"))) int32 FloatScreenVerticalRowAvx512(const float* const* rows,
                                                                      uint8* dst, int32 begin,
                                                                      int32 end, const float* taps,
                                                                      int32 k, int32* unclear) {
  if (k == 3) return FloatScreenVerticalRowAvx512K<3>(rows, dst, begin, end, taps, unclear);
  if (k == 5) return FloatScreenVerticalRowAvx512K<5>(rows, dst, begin, end, taps, unclear);
  return FloatScreenVerticalRowAvx512K<7>(rows, dst, begin, end, taps, unclear);
}

}  // namespace Detail
}  // namespace OKAVision
