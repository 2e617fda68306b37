#pragma once

#include <algorithm>

namespace okaapi_test {
namespace bilinear_detail {

// The pixels (ix, iy), (ix1, iy), (ix, iy1) and (ix1, iy1) blended with weights fx and fy.
template <typename ImageT>
inline double Blend(const ImageT& image, int ix, int iy, int ix1, int iy1, double fx, double fy) {
  const auto* row0 = image.row(iy);
  const auto* row1 = image.row(iy1);
  const double top = (1 - fx) * row0[ix][0] + fx * row0[ix1][0];
  const double bottom = (1 - fx) * row1[ix][0] + fx * row1[ix1][0];
  return (1 - fy) * top + fy * bottom;
}

// The sample at a point on or past the last row or column, or off the image: clamped to it.
template <typename ImageT>
double ClampedSample(const ImageT& image, double x, double y) {
  x = std::clamp(x, 0.0, image.width() - 1.0);
  y = std::clamp(y, 0.0, image.height() - 1.0);
  const int ix = std::min(static_cast<int>(x), std::max(0, image.width() - 2));
  const int iy = std::min(static_cast<int>(y), std::max(0, image.height() - 2));
  return Blend(image, ix, iy, std::min(ix + 1, image.width() - 1),
               std::min(iy + 1, image.height() - 1), x - ix, y - iy);
}

}  // namespace bilinear_detail

// Bilinear sample of channel 0 of a one-channel image at (x, y), clamped to the image.
// Precondition: the image is not empty.
template <typename ImageT>
inline double BilinearSample(const ImageT& image, double x, double y) {
  if (!(x >= 0.0 && y >= 0.0 && x < image.width() - 1.0 && y < image.height() - 1.0)) {
    return bilinear_detail::ClampedSample(image, x, y);
  }
  // Inside the last row and column the clamps change nothing.
  const int ix = static_cast<int>(x);
  const int iy = static_cast<int>(y);
  return bilinear_detail::Blend(image, ix, iy, ix + 1, iy + 1, x - ix, y - iy);
}

}  // namespace okaapi_test
