#pragma once

#include <array>

#include "OKAVision/Common/Types.h"

// Row kernel of the linear memories' responses. The plain C++ version defines the result; the
// AVX2 version (only when UseAvx2()) matches it exactly.
namespace OKAVision {
namespace Linemod {
namespace Detail {

// out[a] = max(low[s & 15], high[s >> 4]) with s = spread[a], for a < count.
void LookupResponses(const uint8* spread, int32 count, const std::array<uint8, 16>& low,
                     const std::array<uint8, 16>& high, uint8* out);
void LookupResponsesAvx2(const uint8* spread, int32 count, const std::array<uint8, 16>& low,
                         const std::array<uint8, 16>& high, uint8* out);

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
