#pragma once

#include "OKAVision/Image/Image.h"

namespace OKAVision {

// Grey from RGB in Q15: grey = min(255, sum over channels of (channel * w + 16384) >> 15), with
// the BT.601 weights (9798, 19235, 3736) or, when `alternativeWeights`, (12288, 16384, 4096)
// (3/8, 1/2, 1/8: white saturates from 256 to 255). `dst` must already have the source's size
// (it is not allocated here); either image may be a region view.
// Returns false and writes nothing when an image is empty or the sizes differ.
bool ConvertRGBToGray(const RGBImage& src, GrayImage& dst, bool alternativeWeights);

// A new RGB image of the source's size with each grey value in all three channels; an empty
// image for an empty source.
RGBImage ConvertGrayToRGB(const GrayImage& src);

// Writes (R, G, B, alpha) for every source pixel into `dst`. An empty `dst` is first allocated
// with the source's size; a non-empty one is written in place and must have the source's size.
// Returns false and writes nothing for an empty source or a destination of another size.
bool ConvertRGBToRGBA(const RGBImage& src, uint8 alpha, RGBAImage& dst);

// A new RGBA image of the source's size with the given alpha; empty for an empty source.
RGBAImage ConvertRGBToRGBA(const RGBImage& src, uint8 alpha);

}  // namespace OKAVision
