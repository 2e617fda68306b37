/*
 * Turns a grey frame into the packed 3-channel layout the interface takes, copying each grey value
 * into all three channels; the step is exactly width * 3, with no row padding.
 */
#include "support/InterfaceImage.h"

#include <cstddef>
#include <cstdint>

namespace okaapi_test {

TALVIQ::Image<3> InterfaceImage(const OKAVision::GrayImage& grey) {
  TALVIQ::Image<3> image;
  image.width = grey.width();
  image.height = grey.height();
  image.channels = 3;
  image.step = grey.width() * 3;
  image.data.resize(static_cast<std::size_t>(image.step) * image.height);
  for (int y = 0; y < grey.height(); ++y) {
    for (int x = 0; x < grey.width(); ++x) {
      const std::uint8_t v = grey.at(x, y)[0];
      std::uint8_t* p = &image.data[static_cast<std::size_t>(y) * image.step + 3 * x];
      p[0] = p[1] = p[2] = v;
    }
  }
  return image;
}

}  // namespace okaapi_test
