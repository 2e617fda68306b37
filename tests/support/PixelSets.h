#pragma once

#include <set>
#include <utility>

#include "OKAVision/Image/Image.h"

// Sets of pixel positions, for checking exactly which pixels a drawing call touched.
namespace okaapi_test {

using PixelSet = std::set<std::pair<OKAVision::int32, OKAVision::int32>>;

// Positions whose pixel equals `colour` (or, with `equal` false, differs from it).
template <typename P>
PixelSet PixelsOf(const OKAVision::Image<P>& image, const P& colour, bool equal = true) {
  PixelSet pixels;
  for (OKAVision::int32 y = 0; y < image.height(); ++y) {
    for (OKAVision::int32 x = 0; x < image.width(); ++x) {
      if ((image.at(x, y) == colour) == equal) pixels.insert({x, y});
    }
  }
  return pixels;
}

// Every position of the rectangle with corners (x0, y0) and (x1, y1), both included.
inline PixelSet RectanglePixels(OKAVision::int32 x0, OKAVision::int32 y0, OKAVision::int32 x1,
                                OKAVision::int32 y1) {
  PixelSet pixels;
  for (OKAVision::int32 y = y0; y <= y1; ++y) {
    for (OKAVision::int32 x = x0; x <= x1; ++x) pixels.insert({x, y});
  }
  return pixels;
}

}  // namespace okaapi_test
