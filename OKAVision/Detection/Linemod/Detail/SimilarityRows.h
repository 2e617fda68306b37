#pragma once

#include <cstddef>

#include "OKAVision/Common/Types.h"

// Row kernels of the linear-memory similarity. The plain C++ versions define the result; the
// AVX2 versions (only when UseAvx2()) match them exactly.
namespace OKAVision {
namespace Linemod {
namespace Detail {

// dst[k] += sources[0][offset + k] + ... + sources[featureCount - 1][offset + k] for k < count,
// exactly. `maxByte` (1 .. 255) must bound every source byte: the AVX2 version sums up to
// 255 / maxByte features in 8-bit lanes and up to 65535 / maxByte in 16-bit lanes before it
// widens, so no lane overflows.
void AccumulateFeatures(const uint8* const* sources, std::size_t featureCount, int64 offset,
                        int64 count, uint32* dst, uint32 maxByte);
void AccumulateFeaturesAvx2(const uint8* const* sources, std::size_t featureCount, int64 offset,
                            int64 count, uint32* dst, uint32 maxByte);

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
