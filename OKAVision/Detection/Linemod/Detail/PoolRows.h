#pragma once

#include "OKAVision/Common/Types.h"

// Row kernel of the pooled linear memories. The plain C++ version defines the result; the AVX2
// version (only when UseAvx2()) matches it exactly.
namespace OKAVision {
namespace Linemod {
namespace Detail {

// Cells of a run whose largest response one pooled byte holds.
constexpr int32 kPoolRun = 4;

// For each phase p < kPoolRun and m < width: phases[p][m] = the largest of
// src[kPoolRun m + p + a] for a < kPoolRun and index below `count`, 0 when none is.
void PoolRun(const uint8* src, int32 count, int32 width, uint8* const* phases);
void PoolRunAvx2(const uint8* src, int32 count, int32 width, uint8* const* phases);

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
