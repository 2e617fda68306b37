/*
 * Converts between the interface's byte images (data, width, height, step, channels) and the
 * vision core's images. Every function returns a new image, and an empty input gives an empty
 * result. Copies from the interface go through HoldsPixels first, so a descriptor that does not
 * match its data yields nothing instead of a read past the end. RGBA images become RGB through
 * dropAlpha.
 */
#include "OKAAPI/Private/InterfaceImage.h"

#include <cstring>

#include "OKAVision/Image/ColorConversion.h"

namespace TALVIQ {

OKAVision::GrayImage makeGrayImage(const OKAVision::RGBImage& rgb, bool alternativeWeights) {
  if (rgb.empty()) return OKAVision::GrayImage();
  OKAVision::GrayImage gray;
  gray.allocate(rgb.width(), rgb.height());
  OKAVision::ConvertRGBToGray(rgb, gray, alternativeWeights);
  return gray;
}

Image<3> toInterfaceImage(const OKAVision::RGBImage& rgb) {
  Image<3> out;
  if (rgb.empty()) return out;
  // Each row is read through row(y), so the output stays packed whatever the source's row layout.
  const std::size_t rowBytes = static_cast<std::size_t>(rgb.width()) * 3u;
  out.data.resize(rowBytes * static_cast<std::size_t>(rgb.height()));
  for (OKAVision::int32 y = 0; y < rgb.height(); ++y) {
    std::memcpy(out.data.data() + rowBytes * static_cast<std::size_t>(y), rgb.row(y), rowBytes);
  }
  out.width = rgb.width();
  out.height = rgb.height();
  out.channels = 3;
  out.step = static_cast<std::int32_t>(rowBytes);
  return out;
}

template <int N>
bool HoldsPixels(const Image<N>& image) {
  if (image.width <= 0 || image.height <= 0 || image.step <= 0) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * N;
  const std::size_t step = static_cast<std::size_t>(image.step);
  if (step < rowBytes) return false;
  // The last row needs no padding. For example, width 4, N 3, step 16 and height 2 need 16 + 12 =
  // 28 bytes. The subtraction cannot wrap because height was checked to be positive.
  const std::size_t needed = (static_cast<std::size_t>(image.height) - 1u) * step + rowBytes;
  return image.data.size() >= needed;
}

// Explicit instantiations let other files call the template declared in the header.
template bool HoldsPixels<3>(const Image<3>&);
template bool HoldsPixels<4>(const Image<4>&);

namespace {

template <typename OutImage, int N>
std::optional<OutImage> CopyPacked(const Image<N>& image) {
  if (!HoldsPixels(image)) return std::nullopt;
  OutImage out;
  out.allocate(image.width, image.height);
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * N;
  for (std::int32_t y = 0; y < image.height; ++y) {
    // Source rows start step bytes apart, but only width x N bytes of each are copied, so padding
    // is dropped.
    std::memcpy(out.row(y), image.data.data() + static_cast<std::size_t>(y) * image.step, rowBytes);
  }
  return out;
}

}  // namespace

std::optional<OKAVision::RGBImage> copyToRGB(const Image<3>& image) {
  return CopyPacked<OKAVision::RGBImage>(image);
}

std::optional<OKAVision::RGBAImage> copyToRGBA(const Image<4>& image) {
  return CopyPacked<OKAVision::RGBAImage>(image);
}

OKAVision::RGBImage dropAlpha(const OKAVision::RGBAImage& rgba) {
  OKAVision::RGBImage rgb;
  if (rgba.empty()) return rgb;
  rgb.allocate(rgba.width(), rgba.height());
  for (OKAVision::int32 y = 0; y < rgba.height(); ++y) {
    const OKAVision::PixelRGBA8* in = rgba.row(y);
    OKAVision::PixelRGB8* out = rgb.row(y);
    for (OKAVision::int32 x = 0; x < rgba.width(); ++x) {
      // Channels 0 to 2 are copied and channel 3, alpha, is left out.
      for (int c = 0; c < 3; ++c) out[x][c] = in[x][c];
    }
  }
  return rgb;
}

}  // namespace TALVIQ
