#pragma once

#include <cstdint>

#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// A corner-rich grey picture for image targets and textured scenes, so that tests need no
// binary fixtures: a soft gradient covered by overlapping random triangles, rotated rectangles,
// quadrilaterals and discs of many sizes (a few pixels up to a quarter of the picture) and
// strongly differing grey levels. Nothing repeats, so descriptors of different places differ.
// Deterministic on every platform: the same size and seed give the same pixels.
// Returns an empty image for a non-positive size.
OKAVision::GrayImage MakeCornerRichPicture(int width, int height, std::uint32_t seed);

}  // namespace okaapi_test
