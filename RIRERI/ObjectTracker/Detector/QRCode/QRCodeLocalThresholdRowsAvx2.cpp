/*
 * AVX2 forms of the local threshold's three row steps, each handling 32 bytes (four blocks of
 * eight pixels) per iteration and leaving the rest of the row to the caller's word and pixel
 * loops. AVX2 compares bytes only as signed values, so comparisons become a max-and-equal test or
 * signed compares of small totals.
 */
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeLocalThresholdRows.h"

namespace RIRERI {
namespace Detail {

using OKAVision::int32;
using OKAVision::uint32;
using OKAVision::uint8;

__attribute__((target("avx2"))) int32 AddBlockSumsRowAvx2(const uint8* in, uint32* sums,
                                                          int32 fullBlocks) {
  int32 bx = 0;
  for (; bx + 4 <= fullBlocks; bx += 4) {
    // Summing absolute differences against zero adds each eight bytes into its own 64-bit lane, in
    // block order, at most 2040.
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + bx * 8));
    // One 64-bit sum per block of eight.
    const __m256i blockSums = _mm256_sad_epu8(pixels, _mm256_setzero_si256());
    sums[bx] += static_cast<uint32>(_mm256_extract_epi64(blockSums, 0));
    sums[bx + 1] += static_cast<uint32>(_mm256_extract_epi64(blockSums, 1));
    sums[bx + 2] += static_cast<uint32>(_mm256_extract_epi64(blockSums, 2));
    sums[bx + 3] += static_cast<uint32>(_mm256_extract_epi64(blockSums, 3));
  }
  return bx;
}

__attribute__((target("avx2"))) int32 LightPixelsRowAvx2(const uint8* in, uint8* out,
                                                         const int32* levels, int32 fullBlocks) {
  const __m256i ones = _mm256_set1_epi8(1);
  int32 bx = 0;
  for (; bx + 4 <= fullBlocks; bx += 4) {
    // in > level as in >= level + 1: a bound of 0 passes every pixel, one of 256 none.
    std::uint64_t bounds[4];
    std::uint64_t none[4];
    for (int32 k = 0; k < 4; ++k) {
      // A level below -1 gives bound 0, which every pixel reaches. A level of 255 or more gives
      // 256, which no byte holds, so the byte bound is capped at 255 and `none` clears that block.
      const int32 bound = std::clamp(levels[bx + k] + 1, 0, 256);
      bounds[k] = static_cast<std::uint64_t>(std::min(bound, 255)) * 0x0101010101010101ULL;
      none[k] = bound > 255 ? ~std::uint64_t{0} : 0;
    }
    const __m256i bound = _mm256_setr_epi64x(static_cast<long long>(bounds[0]), static_cast<long long>(bounds[1]),
                                             static_cast<long long>(bounds[2]), static_cast<long long>(bounds[3]));
    const __m256i never = _mm256_setr_epi64x(static_cast<long long>(none[0]), static_cast<long long>(none[1]),
                                             static_cast<long long>(none[2]), static_cast<long long>(none[3]));
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + bx * 8));
    // in >= bound exactly when max(in, bound) == in, with one 64-bit lane of bound per block;
    // level 254 gives bound 255, passing only 255.
    const __m256i reaches = _mm256_cmpeq_epi8(_mm256_max_epu8(pixels, bound), pixels);
    // Compare bytes are 0xFF; masking with ones stores the 0 / 1 of the plain path.
    const __m256i light = _mm256_and_si256(_mm256_andnot_si256(never, reaches), ones);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + bx * 8), light);
  }
  return bx;
}

__attribute__((target("avx2"))) int32 CleanSpecklesRowAvx2(const uint8* above, const uint8* here,
                                                           const uint8* below, uint8* sums,
                                                           uint8* out, int32 width, int32 keep,
                                                           int32 make) {
  int32 x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + x));
    const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(here + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + x),
                        _mm256_add_epi8(_mm256_add_epi8(a, h), b));
  }
  // So all width entries of sums exist before the window pass reads them.
  for (; x < width; ++x) sums[x] = static_cast<uint8>(above[x] + here[x] + below[x]);

  // Totals of at most nine: total >= k as total > k - 1 in signed bytes.
  const __m256i keepBelow = _mm256_set1_epi8(static_cast<char>(keep - 1));
  const __m256i makeBelow = _mm256_set1_epi8(static_cast<char>(make - 1));
  const __m256i zero = _mm256_setzero_si256();
  // Column 0 stays with the caller; the loop reads sums up to x + 32, so it runs while x + 33 <=
  // width and returns 1 below width 34.
  x = 1;
  for (; x + 33 <= width; x += 32) {
    const __m256i left = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + x - 1));
    const __m256i centre = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + x));
    const __m256i right = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + x + 1));
    const __m256i total = _mm256_add_epi8(_mm256_add_epi8(left, centre), right);
    // Totals are 0 .. 9, so signed compares are exact; bytes come out 0x00 or 0xFF, already the 0
    // / 255 output, with dark pixels taking the make result.
    const __m256i stays = _mm256_cmpgt_epi8(total, keepBelow);
    const __m256i turns = _mm256_cmpgt_epi8(total, makeBelow);
    const __m256i wasDark =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(here + x)), zero);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_blendv_epi8(stays, turns, wasDark));
  }
  return x;
}

}  // namespace Detail
}  // namespace RIRERI
