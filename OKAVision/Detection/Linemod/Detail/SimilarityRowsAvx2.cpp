#include <immintrin.h>

#include <algorithm>

#include "OKAVision/Detection/Linemod/Detail/SimilarityRows.h"

namespace OKAVision {
namespace Linemod {
namespace Detail {

namespace {

// Adds the eight 32-bit lanes of the sixteen 16-bit sums `sums` (low or high half) to dst.
__attribute__((target("avx2"))) inline void AddWidened(__m256i sums, uint32* dst) {
  const __m256i low = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(sums));
  const __m256i high = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(sums, 1));
  __m256i* out = reinterpret_cast<__m256i*>(dst);
  _mm256_storeu_si256(out, _mm256_add_epi32(_mm256_loadu_si256(out), low));
  _mm256_storeu_si256(out + 1, _mm256_add_epi32(_mm256_loadu_si256(out + 1), high));
}

}  // namespace

__attribute__((target("avx2"))) void AccumulateFeaturesAvx2(const uint8* const* sources,
                                                            std::size_t featureCount,
                                                            int64 offset, int64 count,
                                                            uint32* dst, uint32 maxByte) {
  const uint32 bound = std::clamp<uint32>(maxByte, 1, 255);
  const std::size_t per8 = 255 / bound;    // features whose sum fits an 8-bit lane
  const std::size_t per16 = 65535 / bound;  // ... a 16-bit lane
  int64 k = 0;
  for (; k + 32 <= count; k += 32) {
    for (std::size_t chunk = 0; chunk < featureCount; chunk += per16) {
      const std::size_t chunkEnd = std::min(featureCount, chunk + per16);
      __m256i sumLow = _mm256_setzero_si256();   // cells k .. k + 15
      __m256i sumHigh = _mm256_setzero_si256();  // cells k + 16 .. k + 31
      for (std::size_t block = chunk; block < chunkEnd; block += per8) {
        const std::size_t blockEnd = std::min(chunkEnd, block + per8);
        __m256i bytes = _mm256_setzero_si256();
        for (std::size_t f = block; f < blockEnd; ++f) {
          bytes = _mm256_add_epi8(
              bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[f] + offset + k)));
        }
        sumLow = _mm256_add_epi16(sumLow, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)));
        sumHigh =
            _mm256_add_epi16(sumHigh, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(bytes, 1)));
      }
      AddWidened(sumLow, dst + k);
      AddWidened(sumHigh, dst + k + 16);
    }
  }
  if (k < count) AccumulateFeatures(sources, featureCount, offset + k, count - k, dst + k, maxByte);
}

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
