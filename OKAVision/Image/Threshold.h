#pragma once

#include "OKAVision/Image/Image.h"

namespace OKAVision {

// dst pixel = 255 where the source pixel is greater than `threshold` (unsigned), else 0; a
// threshold of 255 gives 0 everywhere. `dst` must already have the source's size; either image
// may be a region view, and `dst` may be `src` itself.
// Returns false and writes nothing when an image is empty or the sizes differ.
bool Threshold(const GrayImage& src, GrayImage& dst, uint8 threshold);

}  // namespace OKAVision
