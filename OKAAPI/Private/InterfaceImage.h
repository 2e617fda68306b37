#pragma once

#include <optional>

#include "OKAAPI/Types.h"
#include "OKAVision/Image/Image.h"

// Conversions between the interface's byte images and the vision core's images.
namespace TALVIQ {

// A new grey image of the size of `rgb` (ConvertRGBToGray with the given weights); empty for an
// empty input.
OKAVision::GrayImage makeGrayImage(const OKAVision::RGBImage& rgb, bool alternativeWeights);

// A packed copy of `rgb` (step = width x 3); the empty interface image for an empty input.
Image<3> toInterfaceImage(const OKAVision::RGBImage& rgb);

// Whether the fields of `image` describe pixels that `data` really holds: positive width and
// height, `step` of at least width x N, and at least (height - 1) x step + width x N bytes.
template <int N>
bool HoldsPixels(const Image<N>& image);

// A new contiguous copy of the pixels of `image` (rows read `step` bytes apart); nothing when
// HoldsPixels is false.
std::optional<OKAVision::RGBImage> copyToRGB(const Image<3>& image);
std::optional<OKAVision::RGBAImage> copyToRGBA(const Image<4>& image);

// A new RGB image of the RGBA image's size without its alpha bytes; empty for an empty input.
OKAVision::RGBImage dropAlpha(const OKAVision::RGBAImage& rgba);

}  // namespace TALVIQ
