/*
 * AVX2 versions of the threshold, sum and grey kernels, each working in fixed blocks (32 bytes, 32
 * bytes, 8 pixels) and passing the leftover tail to the plain kernel, so every output equals the
 * plain result.
 */
#include <immintrin.h>

#include "OKAVision/Image/Detail/Avx2Store.h"
#include "OKAVision/Image/Detail/PixelRows.h"

namespace OKAVision {
namespace Detail {

__attribute__((target("avx2"))) void ThresholdRowAvx2(const uint8* src, uint8* dst, int32 count,
                                                      uint8 threshold) {
  // Unsigned a > t as signed (a ^ 0x80) > (t ^ 0x80).
  const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
  // Example: threshold 200 becomes 72; source 201 becomes 73 and passes, source 100 becomes signed
  // -28 and fails.
  const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold ^ 0x80));
  int32 i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i mask = _mm256_cmpgt_epi8(_mm256_xor_si256(values, bias), limit);
    // The compare yields bytes 0xFF or 0x00, which are already the 255 and 0 outputs.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), mask);
  }
  // The last count % 32 bytes, or the whole row when count < 32, go through the plain loop.
  ThresholdRow(src + i, dst + i, count - i, threshold);
}

__attribute__((target("avx2"))) uint32 SumRowAvx2(const uint8* src, int32 count) {
  __m256i total = _mm256_setzero_si256();
  int32 i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    // Summing absolute differences against zero adds each 8-byte group into its own 64-bit lane.
    total = _mm256_add_epi64(total, _mm256_sad_epu8(values, _mm256_setzero_si256()));
  }
  const uint64 sum = static_cast<uint64>(_mm256_extract_epi64(total, 0)) +
                     static_cast<uint64>(_mm256_extract_epi64(total, 1)) +
                     static_cast<uint64>(_mm256_extract_epi64(total, 2)) +
                     static_cast<uint64>(_mm256_extract_epi64(total, 3));
  // Truncating the 64-bit sum and adding with uint32 wraparound gives the same value modulo 2^32
  // as the plain sum.
  return static_cast<uint32>(sum) + SumRow(src + i, count - i);
}

__attribute__((target("avx2"))) void RGBToGrayRowAvx2(const uint8* rgb, uint8* dst, int32 count,
                                                      GrayWeights weights) {
  // Eight pixels per step: bytes 0..15 and 8..23 of the 24, one per 128-bit lane; pixels 0..3
  // start at lane bytes 0, 3, 6, 9 of the low lane and 4, 7, 10, 13 of the high one.
  const __m256i pickR =
      _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 4, -1, -1, -1, 7,
                       -1, -1, -1, 10, -1, -1, -1, 13, -1, -1, -1);
  const __m256i pickG =
      _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1, 5, -1, -1, -1,
                       8, -1, -1, -1, 11, -1, -1, -1, 14, -1, -1, -1);
  const __m256i pickB =
      _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1, 6, -1, -1, -1,
                       9, -1, -1, -1, 12, -1, -1, -1, 15, -1, -1, -1);
  const __m256i wr = _mm256_set1_epi32(static_cast<int32>(weights.r));
  const __m256i wg = _mm256_set1_epi32(static_cast<int32>(weights.g));
  const __m256i wb = _mm256_set1_epi32(static_cast<int32>(weights.b));
  const __m256i half = _mm256_set1_epi32(16384);
  const __m256i maxValue = _mm256_set1_epi32(255);
  int32 i = 0;
  for (; i + 8 <= count; i += 8) {
    const uint8* p = rgb + 3 * i;
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The second load starts at byte 8 and ends at byte 23, so reads stay within the eight pixels'
    // 24 bytes.
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    // Mask bytes of -1 clear the other three bytes, leaving each channel zero-extended in a 32-bit
    // lane.
    const __m256i r = _mm256_shuffle_epi8(bytes, pickR);
    const __m256i g = _mm256_shuffle_epi8(bytes, pickG);
    const __m256i b = _mm256_shuffle_epi8(bytes, pickB);
    // mullo keeps the low 32 bits and srli shifts in zeros, matching the plain uint32 arithmetic.
    const __m256i gr = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r, wr), half), 15);
    const __m256i gg = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(g, wg), half), 15);
    const __m256i gb = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(b, wb), half), 15);
    const __m256i gray = _mm256_min_epu32(_mm256_add_epi32(_mm256_add_epi32(gr, gg), gb), maxValue);
    StoreLowBytes8(gray, dst + i);
  }
  // The remaining count % 8 pixels use the plain loop.
  RGBToGrayRow(rgb + 3 * i, dst + i, count - i, weights);
}

}  // namespace Detail
}  // namespace OKAVision
