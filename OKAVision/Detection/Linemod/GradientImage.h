#pragma once

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {
namespace Linemod {

using FloatImage = Image<PixelGrayF>;

// The x and y derivatives of one image, same size as the source.
struct GradientPair {
  FloatImage dx;
  FloatImage dy;
};

// Unnormalised separable 3 x 3 derivatives of `src` into `out` (reallocated only when its size
// differs): dx(x, y) = sum over j of t_j (I(x+1, y+j) - I(x-1, y+j)), t = (w, W, w), dy likewise
// with x and y exchanged. `scharr` picks (3, 10), else Sobel (1, 2). The outermost rows and
// columns are not written. An empty source writes nothing.
void computeSobel(const GrayImage& src, GradientPair& out, bool scharr = false);

// Per pixel gradient magnitude of (dx, dy) into `out` (reallocated to dx's size when it differs):
// metric 0 |dx| + |dy| when > t, 1 sqrt(dx^2 + dy^2) when dx^2 + dy^2 > t^2, 2 dx^2 + dy^2 when
// > t^2 (t^2 formed in double); 0 below the cut. Any other metric, or dx and dy of different
// sizes, writes nothing.
void getGradientMagnitudeImage(const FloatImage& dx, const FloatImage& dy, FloatImage& out,
                               float threshold, int metric);

// Polynomial approximation of atan2(dy, dx) in radians (0 for a zero gradient).
float approximatePhase(float dx, float dy);

// 0..7 for the single bits 1, 2, ... 128; 8 for anything else.
int32 orientationBitToIndex(uint8 value);

// New grey image, each value min(|v|, 255) truncated.
GrayImage ConvertFloatToGray(const FloatImage& image);

}  // namespace Linemod
}  // namespace OKAVision
