#include <immintrin.h>

#include <cstring>

#include "OKAVision/Image/Detail/Avx2Store.h"
#include "OKAVision/Image/Detail/ResizeRows.h"

namespace OKAVision {
namespace Detail {

__attribute__((target("avx2"))) void HalfRowGrayAvx2(const uint8* r0, const uint8* r1, uint8* dst,
                                                     int32 count) {
  const __m256i ones = _mm256_set1_epi8(1);
  int32 x = 0;
  // 16 outputs from 32 bytes of each row; reads stay below 2 * count.
  for (; x + 16 <= count; x += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + 2 * x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + 2 * x));
    const __m256i sum =
        _mm256_add_epi16(_mm256_maddubs_epi16(a, ones), _mm256_maddubs_epi16(b, ones));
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
  const __m128i secondIdx = _mm_setr_epi8(2, -1, 3, -1, 5, -1, 6, -1, 8, -1, 9, -1, 11, -1, 12, -1);
  const __m256i scale = _mm256_set1_epi32(3641);
  const __m256i half = _mm256_set1_epi32(16384);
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
    const __m128i sum16 =
        _mm_add_epi16(_mm_add_epi16(a0, _mm_slli_epi16(a1, 1)),
                      _mm_add_epi16(_mm_slli_epi16(b0, 1), _mm_slli_epi16(b1, 2)));
    const __m256i sum = _mm256_cvtepu16_epi32(sum16);
    const __m256i value =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(sum, scale), half), 15);
    StoreLowBytes8(value, dst + x);
  }
  TwoThirdsRow<1>(r0, r1, dst, x, dstWidth, srcWidth);
}

__attribute__((target("avx2"))) void TwoThirdsRowRGBAvx2(const uint8* r0, const uint8* r1,
                                                         uint8* dst, int32 dstWidth,
                                                         int32 srcWidth) {
  // Destination pixels 2m and 2m + 1 read source pixels 3m, 3m + 2, 3m + 3: bytes 9m .. 9m + 11.
  // Each 128-bit lane takes one m (six output bytes); one step makes four destination pixels.
  const __m256i firstIdx =
      _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 6, -1, 7, -1, 8, -1, -1, -1, -1, -1, 0, -1, 1, -1, 2,
                       -1, 6, -1, 7, -1, 8, -1, -1, -1, -1, -1);
  const __m256i secondIdx =
      _mm256_setr_epi8(6, -1, 7, -1, 8, -1, 9, -1, 10, -1, 11, -1, -1, -1, -1, -1, 6, -1, 7, -1, 8,
                       -1, 9, -1, 10, -1, 11, -1, -1, -1, -1, -1);
  const __m256i ninth = _mm256_set1_epi16(3641);
  const int32 rowBytes = 3 * srcWidth;
  int32 x = 0;
  for (; x + 4 <= dstWidth && 9 * (x / 2 + 1) + 16 <= rowBytes; x += 4) {
    const int32 s = 9 * (x / 2);
    const __m256i a = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + s))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + s + 9)), 1);
    const __m256i b = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + s))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + s + 9)), 1);
    const __m256i a0 = _mm256_shuffle_epi8(a, firstIdx);
    const __m256i a1 = _mm256_shuffle_epi8(a, secondIdx);
    const __m256i b0 = _mm256_shuffle_epi8(b, firstIdx);
    const __m256i b1 = _mm256_shuffle_epi8(b, secondIdx);
    const __m256i sum =
        _mm256_add_epi16(_mm256_add_epi16(a0, _mm256_slli_epi16(a1, 1)),
                         _mm256_add_epi16(_mm256_slli_epi16(b0, 1), _mm256_slli_epi16(b1, 2)));
    // mulhrs gives (sum * 3641 + 16384) >> 15 exactly for these non-negative 16-bit values.
    const __m256i value = _mm256_mulhrs_epi16(sum, ninth);
    const __m256i bytes = _mm256_packus_epi16(value, value);
    const uint64 low = static_cast<uint64>(_mm256_extract_epi64(bytes, 0));
    const uint64 high = static_cast<uint64>(_mm256_extract_epi64(bytes, 2));
    std::memcpy(dst + 3 * x, &low, 6);
    std::memcpy(dst + 3 * x + 6, &high, 6);
  }
  TwoThirdsRow<3>(r0, r1, dst, x, dstWidth, srcWidth);
}

}  // namespace Detail
}  // namespace OKAVision
