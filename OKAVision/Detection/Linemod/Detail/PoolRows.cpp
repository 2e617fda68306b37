/*
 * For each of kPoolRun phases, pools every run of kPoolRun consecutive bytes into its largest
 * value, clipping runs at count. Example: count 10, p = 2, m = 2 starts at index 10, so that byte
 * is 0.
 */
#include "OKAVision/Detection/Linemod/Detail/PoolRows.h"

#include <algorithm>

namespace OKAVision {
namespace Linemod {
namespace Detail {

void PoolRun(const uint8* src, int32 count, int32 width, uint8* const* phases) {
  for (int32 p = 0; p < kPoolRun; ++p) {
    for (int32 m = 0; m < width; ++m) {
      const int32 first = kPoolRun * m + p;
      const int32 last = std::min(count, first + kPoolRun);
      uint8 largest = 0;
      for (int32 k = first; k < last; ++k) largest = std::max(largest, src[k]);
      phases[p][m] = largest;
    }
  }
}

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
