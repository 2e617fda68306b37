#pragma once

#include <algorithm>

namespace okaapi_test {

// Bilinear sample of channel 0 of a one-channel image at (x, y), clamped to the image.
// Precondition: the image is not empty.
template <typename ImageT>
double BilinearSample(const ImageT& image, double x, double y) {
  x = std::clamp(x, 0.0, image.width() - 1.0);
  y = std::clamp(y, 0.0, image.height() - 1.0);
  const int ix = std::min(static_cast<int>(x), std::max(0, image.width() - 2));
  const int iy = std::min(static_cast<int>(y), std::max(0, image.height() - 2));
  const int ix1 = std::min(ix + 1, image.width() - 1);
  const int iy1 = std::min(iy + 1, image.height() - 1);
  const double fx = x - ix;
  const double fy = y - iy;
  const double top = (1 - fx) * image.at(ix, iy)[0] + fx * image.at(ix1, iy)[0];
  const double bottom = (1 - fx) * image.at(ix, iy1)[0] + fx * image.at(ix1, iy1)[0];
  return (1 - fy) * top + fy * bottom;
}

}  // namespace okaapi_test
