/*
 * AVX2 twin of LookupResponses. It looks up 32 bytes per step with byte shuffles, using each
 * nibble as a table index, and passes the tail of fewer than 32 bytes to the plain loop.
 */
#include <immintrin.h>

#include "OKAVision/Detection/Linemod/Detail/ResponseRows.h"

namespace OKAVision {
namespace Linemod {
namespace Detail {

__attribute__((target("avx2"))) void LookupResponsesAvx2(const uint8* spread, int32 count,
                                                         const std::array<uint8, 16>& low,
                                                         const std::array<uint8, 16>& high,
                                                         uint8* out) {
  // Both 16-entry tables in each lane; a shuffle looks up 32 nibbles at once.
  const __m256i lowTable = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(low.data())));
  // The byte shuffle indexes only within its own 128-bit lane, which is why each table is copied
  // into both lanes.
  const __m256i highTable = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high.data())));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  int32 a = 0;
  for (; a + 32 <= count; a += 32) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(spread + a));
    const __m256i lowHalf = _mm256_and_si256(s, nibble);
    // The 16-bit shift pulls the low nibble of the next byte into the top of each byte; the mask
    // removes it, leaving indices 0..15. With the top bit clear, the shuffle never zeroes a lane.
    const __m256i highHalf = _mm256_and_si256(_mm256_srli_epi16(s, 4), nibble);
    const __m256i response = _mm256_max_epu8(_mm256_shuffle_epi8(lowTable, lowHalf),
                                             _mm256_shuffle_epi8(highTable, highHalf));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + a), response);
  }
  // Handles the last count % 32 bytes.
  if (a < count) LookupResponses(spread + a, count - a, low, high, out + a);
}

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
