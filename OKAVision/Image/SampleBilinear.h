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
// Inline: patch extraction calls it for every pixel of every patch.
inline bool SampleBilinear(const GrayImage& image, double x, double y, uint8& out) {
  if (image.empty() || image.data() == nullptr) return false;
  // Same test as (int)x in [0, width - 1), without converting an out-of-range double.
  if (!(x > -1.0 && y > -1.0 && x < image.width() - 1 && y < image.height() - 1)) return false;
  const int32 xi = static_cast<int32>(x);
  const int32 yi = static_cast<int32>(y);
  const uint32 fx = static_cast<uint32>(static_cast<int64>(x * 32768.0) & 0x7FFF);
  const uint32 fy = static_cast<uint32>(static_cast<int64>(y * 32768.0) & 0x7FFF);
  const PixelGray8* row = image.row(yi) + xi;
  const PixelGray8* below = image.row(yi + 1) + xi;
  const uint32 p = row[0][0];
  const uint32 right = row[1][0];
  const uint32 down = below[0][0];
  const uint32 diag = below[1][0];
  const uint32 sum = ((fy * fx) >> 15) * diag + (((32768u - fy) * fx) >> 15) * right +
                     (((32768u - fy) * (32768u - fx)) >> 15) * p +
                     (((32768u - fx) * fy) >> 15) * down;
  out = static_cast<uint8>(sum >> 15);
  return true;
}


}  // namespace OKAVision
