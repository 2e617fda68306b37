#include <immintrin.h>

#include <cstdint>

#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeFinderRunEnds.h"

namespace RIRERI {
namespace Detail {

using OKAVision::int32;
using OKAVision::uint8;

__attribute__((target("avx2"))) int32 FinderRunEndsAvx2(const uint8* row, int32 width,
                                                         int32* ends) {
  int32* end = ends;
  int32 x = 0;
  for (; x + 65 <= width; x += 64) {
    // Bit i of `same`: pixel x + i equals pixel x + i + 1.
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    const __m256i lowNext = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + 1));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + 32));
    const __m256i highNext = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + 33));
    const std::uint64_t same =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lowNext))) |
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(
             _mm256_movemask_epi8(_mm256_cmpeq_epi8(high, highNext))))
         << 32);
    std::uint64_t mask = ~same;
    while (mask != 0) {
      *end++ = x + __builtin_ctzll(mask);
      mask &= mask - 1;
    }
  }
  for (; x + 1 < width; ++x) {
    if (row[x] != row[x + 1]) *end++ = x;
  }
  return static_cast<int32>(end - ends);
}

}  // namespace Detail
}  // namespace RIRERI
