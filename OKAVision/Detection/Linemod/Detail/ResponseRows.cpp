/*
 * Splits each spread byte into its low and high nibble, looks each up in its own table and keeps
 * the larger. Example: 0x3A gives max(low[10], high[3]).
 */
#include "OKAVision/Detection/Linemod/Detail/ResponseRows.h"

#include <algorithm>

namespace OKAVision {
namespace Linemod {
namespace Detail {

void LookupResponses(const uint8* spread, int32 count, const std::array<uint8, 16>& low,
                     const std::array<uint8, 16>& high, uint8* out) {
  for (int32 a = 0; a < count; ++a) {
    const uint8 s = spread[a];
    out[a] = std::max(low[s & 15], high[s >> 4]);
  }
}

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
