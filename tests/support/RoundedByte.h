#pragma once

#include <algorithm>
#include <cmath>

#include "OKAVision/Common/Types.h"

namespace okaapi_test {

// std::clamp(std::lround(v), 0, 255) as a byte, for any v. Between 0.5 and 254.5 the sum v + 0.5
// never rounds up onto an integer (v and v + 0.5 share their precision there, or the sum lies
// off the integers), so truncating it gives lround's value; elsewhere lround itself runs.
inline OKAVision::uint8 RoundedByte(double v) {
  if (v >= 0.5 && v < 254.5) return static_cast<OKAVision::uint8>(static_cast<int>(v + 0.5));
  return static_cast<OKAVision::uint8>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace okaapi_test
