#include <immintrin.h>

#include "OKAVision/Image/Detail/ResizeRows.h"

namespace OKAVision {
namespace Detail {

__attribute__((target("avx2"))) void HalfRowGrayAvx2(const uint8* r0, const uint8* r1,
                                                     uint8* dst, int32 count) {
  const __m256i ones = _mm256_set1_epi8(1);
  int32 x = 0;
  // 16 outputs from 32 bytes of each row; reads stay below 2 * count.
  for (; x + 16 <= count; x += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 2 * x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 2 * x));
    const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(a, ones),
                                         _mm256_maddubs_epi16(b, ones));
    const __m256i mean = _mm256_srli_epi16(sum, 2);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(mean, mean), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm256_castsi256_si128(packed));
  }
  HalfRow<1>(r0 + 2 * x, r1 + 2 * x, dst + x, count - x);
}

__attribute__((target("avx2"))) void TwoThirdsRowGrayAvx2(const uint8* r0, const uint8* r1,
                                                          uint8* dst, int32 dstWidth,
                                                          int32 srcWidth) {
  // Eight outputs (four pairs) read source columns 3m .. 3m + 12 of a 16-byte load.
  const __m128i firstIdx = _mm_setr_epi8(0, -1, 2, -1, 3, -1, 5, -1, 6, -1, 8, -1, 9, -1, 11, -1);
  const __m128i secondIdx =
      _mm_setr_epi8(2, -1, 3, -1, 5, -1, 6, -1, 8, -1, 9, -1, 11, -1, 12, -1);
  const __m256i scale = _mm256_set1_epi32(3641);
  const __m256i half = _mm256_set1_epi32(16384);
  const __m256i lowBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                            -1, -1, 0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1,
                                            -1, -1, -1, -1);
  int32 x = 0;
  for (; x + 8 <= dstWidth && (x / 2) * 3 + 16 <= srcWidth; x += 8) {
    const int32 s = (x / 2) * 3;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + s));
    const __m128i a0 = _mm_shuffle_epi8(a, firstIdx);
    const __m128i a1 = _mm_shuffle_epi8(a, secondIdx);
    const __m128i b0 = _mm_shuffle_epi8(b, firstIdx);
    const __m128i b1 = _mm_shuffle_epi8(b, secondIdx);
    // 1 a0 + 2 a1 + 2 b0 + 4 b1, at most 2295: fits 16 bits.
    const __m128i sum16 = _mm_add_epi16(_mm_add_epi16(a0, _mm_slli_epi16(a1, 1)),
                                        _mm_add_epi16(_mm_slli_epi16(b0, 1), _mm_slli_epi16(b1, 2)));
    const __m256i sum = _mm256_cvtepu16_epi32(sum16);
    const __m256i value = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(sum, scale), half), 15);
    const __m256i packed = _mm256_shuffle_epi8(value, lowBytes);
    const uint32 low = static_cast<uint32>(_mm256_extract_epi32(packed, 0));
    const uint32 high = static_cast<uint32>(_mm256_extract_epi32(packed, 4));
    const uint64 eight = static_cast<uint64>(low) | (static_cast<uint64>(high) << 32);
    __builtin_memcpy(dst + x, &eight, sizeof(eight));
  }
  TwoThirdsRow<1>(r0, r1, dst, x, dstWidth, srcWidth);
}

}  // namespace Detail
}  // namespace OKAVision
