#pragma once

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

namespace RIRERI {

// A width x height detection mask: 255 inside the axis-aligned filled ellipse centred at
// (width div 2, height div 2) with semi-axes width div 3 and height div 3 (midpoint ellipse
// rasterisation), 0 elsewhere. For 640 x 480 the ellipse reaches rows 80 .. 400 on column 320
// and columns 107 .. 533 on row 240. An empty size gives an empty image.
OKAVision::GrayImage makeCenterEllipseMask(OKAVision::int32 width, OKAVision::int32 height);

}  // namespace RIRERI
