#pragma once

#include <cstddef>

#include "OKAVision/Common/Types.h"

// Row kernels of the linear-memory similarity. The plain C++ versions define the result; the
// AVX2 versions (only when UseAvx2()) match them exactly, byte for byte of the output.
//
// Cells are summed in groups (kSimilarityGroup cells of a run, or one kLocalWindowWidth-cell row
// of a window) and features in blocks of min(16, 255 / maxByte). After every block but the
// last, a group stops when each of its cells, even with the largest response (maxByte) for every
// feature still to come, stays below `minimum`: its cells keep their partial sums, all below
// `minimum`. So every sum that reaches `minimum` is exact, and `minimum` 0 sums everything.
namespace OKAVision {
namespace Linemod {
namespace Detail {

constexpr int64 kSimilarityGroup = 32;
constexpr int32 kLocalWindowWidth = 16;

// dst[k] = sources[0][k] + ... + sources[featureCount - 1][k] for k < count, with the early stop
// above. `maxByte` (1 .. 255) must bound every source byte.
void SumFeatures(const uint8* const* sources, std::size_t featureCount, int64 count, uint32* dst,
                 uint32 maxByte, uint64 minimum);
void SumFeaturesAvx2(const uint8* const* sources, std::size_t featureCount, int64 count,
                     uint32* dst, uint32 maxByte, uint64 minimum);

// One group of the above: dst[k] for k < count from sources[f][offset + k].
void SumFeatureGroup(const uint8* const* sources, std::size_t featureCount, int64 offset,
                     int64 count, uint32* dst, uint32 maxByte, uint64 minimum);
void SumFeatureGroupAvx2(const uint8* const* sources, std::size_t featureCount, int64 offset,
                         int64 count, uint32* dst, uint32 maxByte, uint64 minimum);

// A 16 x 16 window: dst[16 r + c] = sum over f of sources[f][r rowStride + c], each window row
// one group.
void SumWindowFeatures(const uint8* const* sources, std::size_t featureCount, int64 rowStride,
                       uint32* dst, uint32 maxByte, uint64 minimum);
void SumWindowFeaturesAvx2(const uint8* const* sources, std::size_t featureCount,
                           int64 rowStride, uint32* dst, uint32 maxByte, uint64 minimum);

// The first k in from .. count - 1 with values[k] >= reach; count when there is none.
int64 FindReaching(const uint32* values, int64 from, int64 count, uint32 reach);
int64 FindReachingAvx2(const uint32* values, int64 from, int64 count, uint32 reach);

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
