#pragma once

#include <Eigen/Core>

#include "OKAVision/Image/TurboColormapTable.h"

namespace OKAVision {

// The colour of `value` in `table`: value clamped to [0, 1] and scaled to 0..255, then linear
// interpolation between the two neighbouring rows. A NaN value gives row 0. Each channel is in
// [0, 1] for a table whose entries are.
Eigen::Vector3d ColormapLookup(double value, const ColormapTable& table);

// ColormapLookup of `value` in the Turbo colour map.
Eigen::Vector3d MakeColormap(double value);

}  // namespace OKAVision
