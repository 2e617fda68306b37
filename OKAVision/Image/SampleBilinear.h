#pragma once

#include "OKAVision/Image/Image.h"

namespace OKAVision {

// The bilinear grey value at (x, y) of the 8-bit pixels `pixels` (rows `stride` apart) as
// SampleBilinear computes it, for a position whose four pixels lie inside the image (the caller
// checked it as SampleBilinear does).
inline uint8 SampleBilinearInside(const uint8* pixels, int64 stride, double x, double y) {
  const int32 xi = static_cast<int32>(x);
  const int32 yi = static_cast<int32>(y);
  const uint32 fx = static_cast<uint32>(static_cast<int64>(x * 32768.0) & 0x7FFF);
  const uint32 fy = static_cast<uint32>(static_cast<int64>(y * 32768.0) & 0x7FFF);
  const uint8* row = pixels + yi * stride + xi;
  const uint32 p = row[0];
  const uint32 right = row[1];
  const uint32 down = row[stride];
  const uint32 diag = row[stride + 1];
  const uint32 sum = ((fy * fx) >> 15) * diag + (((32768u - fy) * fx) >> 15) * right +
                     (((32768u - fy) * (32768u - fx)) >> 15) * p +
                     (((32768u - fx) * fy) >> 15) * down;
  return static_cast<uint8>(sum >> 15);
}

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
  out = SampleBilinearInside(reinterpret_cast<const uint8*>(image.data()), image.stride(), x, y);
  return true;
}


}  // namespace OKAVision
