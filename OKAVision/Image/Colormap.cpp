/*
 * Maps a scalar to an RGB colour by linear interpolation between neighbouring rows of a colour
 * table; MakeColormap applies it to the Turbo table.
 */
#include "OKAVision/Image/Colormap.h"

#include <algorithm>
#include <cmath>

namespace OKAVision {

Eigen::Vector3d ColormapLookup(double value, const ColormapTable& table) {
  const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
  const double a = clamped * 255.0;
  // For value 0.5: a = 127.5, lo = 127, hi = 128, f = 0.5, so it averages rows 127 and 128; value
  // 1.0 reads row 255 only.
  const double lo = std::floor(a);
  const double hi = std::ceil(a);
  const double f = a - lo;
  const auto& low = table[static_cast<std::size_t>(lo)];
  const auto& high = table[static_cast<std::size_t>(hi)];
  Eigen::Vector3d colour;
  for (int c = 0; c < 3; ++c) colour[c] = (1.0 - f) * low[c] + f * high[c];
  return colour;
}

Eigen::Vector3d MakeColormap(double value) { return ColormapLookup(value, kTurboColormap); }

}  // namespace OKAVision
