#pragma once

#include <cstdint>

#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// A reproducible textured grey image: uniform noise smoothed by a few box passes, stretched to
// use most of the 0..255 range. Same seed, same image.
OKAVision::GrayImage MakeTexturedImage(int width, int height, std::uint32_t seed,
                                       int smoothingPasses = 2);

// The image turned by 90 degrees clockwise: pixel (x, y) moves to (height - 1 - y, x).
OKAVision::GrayImage Rotate90Clockwise(const OKAVision::GrayImage& image);

}  // namespace okaapi_test
