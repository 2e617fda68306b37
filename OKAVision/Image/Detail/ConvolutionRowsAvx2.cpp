#include <immintrin.h>

#include "OKAVision/Image/Detail/Avx2Store.h"
#include "OKAVision/Image/Detail/ConvolutionRows.h"

namespace OKAVision {
namespace Detail {

__attribute__((target("avx2"))) void FixedHorizontalRowAvx2(const uint8* src, int32* work,
                                                            int32 width, const int32* taps,
                                                            int32 k) {
  const int32 r = (k - 1) / 2;
  const int32 end = width - r;
  int32 x = r;
  // 8 outputs per step; the loads read src[x - r .. x + 7 + r], all inside the row.
  for (; x + 8 <= end; x += 8) {
    __m256i sum = _mm256_setzero_si256();
    for (int32 j = 0; j < k; ++j) {
      const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x - r + j));
      const __m256i values = _mm256_cvtepu8_epi32(bytes);
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(values, _mm256_set1_epi32(taps[j])));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(work + x), _mm256_srai_epi32(sum, 16));
  }
  // Tail: the plain kernel over the window that ends at the row's end.
  if (x < end) FixedHorizontalRow(src + x - r, work + x - r, end - x + 2 * r, taps, k);
}

__attribute__((target("avx2"))) void FixedVerticalRowAvx2(const int32* const* rows, uint8* dst,
                                                          int32 width, const int32* taps, int32 k) {
  const __m256i half = _mm256_set1_epi32(32768);
  int32 x = 0;
  for (; x + 8 <= width; x += 8) {
    __m256i sum = _mm256_setzero_si256();
    for (int32 j = 0; j < k; ++j) {
      const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[j] + x));
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(values, _mm256_set1_epi32(taps[j])));
    }
    // Low byte of each 32-bit result, as the plain version stores it.
    const __m256i shifted = _mm256_srai_epi32(_mm256_add_epi32(sum, half), 16);
    StoreLowBytes8(shifted, dst + x);
  }
  if (x < width) {
    const int32* tailRows[7];
    for (int32 j = 0; j < k; ++j) tailRows[j] = rows[j] + x;
    FixedVerticalRow(tailRows, dst + x, width - x, taps, k);
  }
}

}  // namespace Detail
}  // namespace OKAVision
