/*
 * Builds the shuffle plan by walking destination columns in groups of eight and stopping at the
 * first group whose halves cannot both read x0 and x0 + 1 from one 16-byte load, so plan.groups
 * covers only a leading run.
 */
#include "OKAVision/Image/Detail/ResizeRows.h"

namespace OKAVision {
namespace Detail {

void MakeBilinearShufflePlan(const int32* x0s, int32 count, int32 srcWidth,
                             BilinearShufflePlan& plan) {
  plan.groups = 0;
  plan.starts.clear();
  plan.masks.clear();
  for (int32 x = 0; x + 8 <= count; x += 8) {
    const int32 low = x0s[x];
    const int32 high = x0s[x + 4];
    // Each half's last column reads x0 + 1, at most byte 15 of the half's 16 bytes.
    if (x0s[x + 3] + 1 - low > 15 || x0s[x + 7] + 1 - high > 15 || high + 16 > srcWidth) break;
    plan.starts.push_back(low);
    plan.starts.push_back(high);
    uint8 masks[64];
    for (int32 i = 0; i < 8; ++i) {
      const int32 lane = i / 4;
      const int32 offset = x0s[x + i] - (lane == 0 ? low : high);
      uint8* first = masks + 16 * lane + 4 * (i % 4);
      uint8* second = first + 32;
      first[0] = static_cast<uint8>(offset);
      second[0] = static_cast<uint8>(offset + 1);
      for (int32 b = 1; b < 4; ++b) first[b] = second[b] = 0x80;  // zero bytes
    }
    plan.masks.insert(plan.masks.end(), masks, masks + 64);
    ++plan.groups;
  }
}

}  // namespace Detail
}  // namespace OKAVision
