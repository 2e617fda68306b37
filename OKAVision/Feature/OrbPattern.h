#pragma once

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// The 256 point pairs (x1, y1, x2, y2) of the ORB 31 x 31 learned sampling pattern, in published
// order: pair i defines descriptor test i. Every coordinate lies in [-13, 12].
extern const int8 kOrbPattern31[256][4];

}  // namespace OKAVision
