/*
 * Plain similarity kernels: they add one byte per feature into 32-bit cell sums, group by group,
 * stopping a group early once it can no longer reach `minimum`. Windows sum each of their 16 rows
 * as a group. FindReaching then finds the first sum at or above a bound.
 */
#include "OKAVision/Detection/Linemod/Detail/SimilarityRows.h"

#include <algorithm>

namespace OKAVision {
namespace Linemod {
namespace Detail {

void SumFeatureGroup(const uint8* const* sources, std::size_t featureCount, int64 offset,
                     int64 count, uint32* dst, uint32 maxByte, uint64 minimum) {
  std::fill(dst, dst + count, 0u);
  // Example: maxByte 4 gives 255 / 4 = 63, so 16 features per block; maxByte 20 gives 12. A
  // block's byte sum therefore never exceeds 255, and the AVX2 twin relies on that. The plain loop
  // keeps the same blocks so that both stop at the same feature.
  const std::size_t block = std::min<std::size_t>(16, 255 / std::clamp<uint32>(maxByte, 1, 255));
  std::size_t f = 0;
  while (f < featureCount) {
    const std::size_t blockEnd = std::min(featureCount, f + block);
    for (; f < blockEnd; ++f) {
      const uint8* src = sources[f] + offset;
      for (int64 k = 0; k < count; ++k) dst[k] += src[k];
    }
    // No stop test follows the last block.
    if (f == featureCount) break;
    // Example: minimum 100, 30 features, maxByte 4, after 16 features: need = 100 - 14 * 4 = 44. A
    // cell below 44 can gain at most 56, so it stays below 100. Capping minimum at 2^40 keeps the
    // subtraction within int64.
    const int64 need = static_cast<int64>(std::min<uint64>(minimum, uint64{1} << 40)) -
                       static_cast<int64>(featureCount - f) * maxByte;
    // need <= 0 means some cell could still reach `minimum`, so summing continues.
    if (need > 0 && std::all_of(dst, dst + count, [need](uint32 s) { return s < need; })) break;
  }
}

void SumFeatures(const uint8* const* sources, std::size_t featureCount, int64 count, uint32* dst,
                 uint32 maxByte, uint64 minimum) {
  // The last group holds count % 32 cells when count is not a multiple of 32.
  for (int64 k = 0; k < count; k += kSimilarityGroup) {
    SumFeatureGroup(sources, featureCount, k, std::min(kSimilarityGroup, count - k), dst + k,
                    maxByte, minimum);
  }
}

void SumWindowFeatures(const uint8* const* sources, std::size_t featureCount, int64 rowStride,
                       uint32* dst, uint32 maxByte, uint64 minimum) {
  for (int32 r = 0; r < kLocalWindowWidth; ++r) {
    // Row r starts r * rowStride into each source and fills dst[16 r .. 16 r + 15].
    SumFeatureGroup(sources, featureCount, r * rowStride, kLocalWindowWidth,
                    dst + r * kLocalWindowWidth, maxByte, minimum);
  }
}

int64 FindReaching(const uint32* values, int64 from, int64 count, uint32 reach) {
  for (int64 k = from; k < count; ++k) {
    if (values[k] >= reach) return k;
  }
  // count also comes back when from >= count.
  return count;
}

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
