#pragma once

#include <immintrin.h>

#include <cstring>

#include "OKAVision/Common/Types.h"

namespace OKAVision {
namespace Detail {

// Stores the low byte of each of the eight 32-bit lanes of `values` to dst[0..7].
__attribute__((target("avx2"))) inline void StoreLowBytes8(__m256i values, uint8* dst) {
  const __m256i lowBytes =
      _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i packed = _mm256_shuffle_epi8(values, lowBytes);
  const uint32 low = static_cast<uint32>(_mm256_extract_epi32(packed, 0));
  const uint32 high = static_cast<uint32>(_mm256_extract_epi32(packed, 4));
  std::memcpy(dst, &low, sizeof(low));
  std::memcpy(dst + 4, &high, sizeof(high));
}

}  // namespace Detail
}  // namespace OKAVision
