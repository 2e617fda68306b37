#pragma once

#include "OKAVision/Image/Image.h"

namespace OKAVision {

// Grey value of `image` at the real position (x, y), bilinear in 15-bit fixed point.
// With xi = (int)x and yi = (int)y (truncated toward zero) the four pixels (xi, yi) .. (xi + 1,
// yi + 1) are weighted by the Q15 fractions (int64)(x * 32768) & 0x7FFF (likewise y); each weight
// product and the final sum are shifted right by 15 (truncating). A position in (-1, 0) thus
// samples column 0 with the fraction of |x| (x = -0.5 gives half of columns 0 and 1).
// Returns false and leaves `out` untouched for an empty image, when xi < 0, yi < 0,
// xi >= width - 1 or yi >= height - 1, and for NaN positions. Rows are stepped by stride.
bool SampleBilinear(const GrayImage& image, double x, double y, uint8& out);

}  // namespace OKAVision
