#include <immintrin.h>

#include <algorithm>

#include "OKAVision/Detection/Linemod/Detail/PoolRows.h"

namespace OKAVision {
namespace Linemod {
namespace Detail {

static_assert(kPoolRun == 4, "the byte shuffle below splits four phases");

__attribute__((target("avx2"))) void PoolRunAvx2(const uint8* src, int32 count, int32 width,
                                                 uint8* const* phases) {
  // Each lane's sixteen window maxima (four cells, four phases) are sorted by phase, then the
  // lanes' 32-bit quarters interleaved so that each phase's eight bytes lie together.
  const __m256i byPhase = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                           0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256i lanes = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int32 m = 0;
  // Windows of the eight cells m .. m + 7 read src up to kPoolRun (m + 8) + 2.
  for (; m + 8 <= width && kPoolRun * (m + 8) + 3 <= count; m += 8) {
    const uint8* s = src + kPoolRun * m;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 1));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 3));
    const __m256i windows = _mm256_max_epu8(_mm256_max_epu8(a, b), _mm256_max_epu8(c, d));
    const __m256i sorted =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(windows, byPhase), lanes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(phases[0] + m), _mm256_castsi256_si128(sorted));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(phases[1] + m),
                     _mm_unpackhi_epi64(_mm256_castsi256_si128(sorted),
                                        _mm256_castsi256_si128(sorted)));
    const __m128i upper = _mm256_extracti128_si256(sorted, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(phases[2] + m), upper);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(phases[3] + m), _mm_unpackhi_epi64(upper, upper));
  }
  // Columns from `used` on start past the run's end in every phase: all 0.
  const int32 used = std::min(width, std::max(m, (count + kPoolRun - 1) / kPoolRun));
  if (m < used) {
    uint8* rest[kPoolRun];
    for (int32 p = 0; p < kPoolRun; ++p) rest[p] = phases[p] + m;
    // The tail's indices restart at src + kPoolRun m; the cell bound moves with them.
    PoolRun(src + kPoolRun * m, std::max(0, count - kPoolRun * m), used - m, rest);
  }
  if (used < width) {
    for (int32 p = 0; p < kPoolRun; ++p) std::fill(phases[p] + used, phases[p] + width, uint8{0});
  }
}

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
