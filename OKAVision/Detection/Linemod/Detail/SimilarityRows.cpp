#include "OKAVision/Detection/Linemod/Detail/SimilarityRows.h"

namespace OKAVision {
namespace Linemod {
namespace Detail {

void AccumulateFeatures(const uint8* const* sources, std::size_t featureCount, int64 offset,
                        int64 count, uint32* dst, uint32 /*maxByte*/) {
  for (std::size_t f = 0; f < featureCount; ++f) {
    const uint8* src = sources[f] + offset;
    for (int64 k = 0; k < count; ++k) dst[k] += src[k];
  }
}

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
