#pragma once

#include <array>

namespace OKAVision {

// A colour map: 256 rows of (r, g, b) in [0, 1].
using ColormapTable = std::array<std::array<double, 3>, 256>;

// The published Turbo colour map, entry 0 (dark blue) to entry 255 (dark red).
extern const ColormapTable kTurboColormap;

}  // namespace OKAVision
