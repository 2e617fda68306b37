#include <immintrin.h>

#include <cstdint>

#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeFinderRunEnds.h"

namespace RIRERI {
namespace Detail {

using OKAVision::int32;
using OKAVision::uint8;

namespace {

// Bit i set where pixel i at `p` differs from pixel i + 1 (65 pixels read).
__attribute__((target("avx2"))) inline std::uint64_t runEndBits64(const uint8* p) {
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i lowNext = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  const __m256i highNext = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33));
  const std::uint64_t same =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, lowNext))) |
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(
           _mm256_movemask_epi8(_mm256_cmpeq_epi8(high, highNext))))
       << 32);
  return ~same;
}

}  // namespace

__attribute__((target("avx2"))) int32 FinderRunEndsAvx2(const uint8* row, int32 width,
                                                         int32* ends) {
  int32* end = ends;
  int32 x = 0;
  const auto appendEnds = [&end](int32 base, std::uint64_t mask) {
    while (mask != 0) {
      *end++ = base + __builtin_ctzll(mask);
      mask &= mask - 1;
    }
  };
  for (; x + 65 <= width; x += 64) appendEnds(x, runEndBits64(row + x));
  // The rest as the 64 pairs ending at the row's end, without those already looked at.
  if (width >= 65 && x + 1 < width) {
    const int32 base = width - 65;
    appendEnds(base, runEndBits64(row + base) & (~std::uint64_t{0} << (x - base)));
    x = width - 1;
  }
  for (; x + 1 < width; ++x) {
    if (row[x] != row[x + 1]) *end++ = x;
  }
  return static_cast<int32>(end - ends);
}

}  // namespace Detail
}  // namespace RIRERI
