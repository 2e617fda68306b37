#pragma once

#include "OKAVision/Image/Image.h"

namespace OKAVision {

// Sum of all pixel values of a grey image (or region view), modulo 2^32; 0 for an empty image.
// Callers divide by width * height for the mean.
uint32 SumPixels(const GrayImage& image);

}  // namespace OKAVision
