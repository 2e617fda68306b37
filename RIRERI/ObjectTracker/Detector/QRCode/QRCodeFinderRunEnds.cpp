#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeFinderRunEnds.h"

#include <cstdint>

#include "OKAVision/Common/ByteWords.h"

namespace RIRERI {
namespace Detail {

using OKAVision::int32;
using OKAVision::uint8;

namespace {

// Bit i set where byte i at `p` differs from byte i + 1.
inline std::uint64_t runEndBits(const uint8* p) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t difference = OKAVision::load8(p) ^ OKAVision::load8(p + 1);
  // The top bit of each non-zero byte, then the eight top bits gathered into the low byte.
  const std::uint64_t tops = (((difference & kLow7) + kLow7) | difference) & ~kLow7;
  return ((tops >> 7) * 0x0102040810204080ULL) >> 56;
}

}  // namespace

int32 FinderRunEnds(const uint8* row, int32 width, int32* ends) {
  int32* end = ends;
  int32 x = 0;
  // 64 pixel pairs at a time into a mask, without a branch per word.
  for (; x + 65 <= width; x += 64) {
    std::uint64_t mask = 0;
    for (int32 w = 0; w < 8; ++w) mask |= runEndBits(row + x + 8 * w) << (8 * w);
    while (mask != 0) {
      *end++ = x + __builtin_ctzll(mask);
      mask &= mask - 1;
    }
  }
  for (; x + 1 < width; ++x) {
    if (row[x] != row[x + 1]) *end++ = x;
  }
  return static_cast<int32>(end - ends);
}

}  // namespace Detail
}  // namespace RIRERI
