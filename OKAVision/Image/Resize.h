#pragma once

#include "OKAVision/Image/Image.h"

namespace OKAVision {

// Resampling of 8-bit images into a destination that the caller has already allocated with the
// wanted size; none of these functions allocates. Each returns false and writes nothing when the
// source or the destination is empty. Source and destination may be region views (rows are
// walked by stride); they must not overlap.

// Picks the path from the size ratio, in this order (int arithmetic, truncated quotients):
// dst == src * 50 / 100 in both directions -> ResizeHalf; * 66 / 100 -> ResizeTwoThirds;
// * 75 / 100 -> ResizeThreeQuarters; else ResizeBilinear. RGBA always takes ResizeBilinear.
bool Resize(const GrayImage& src, GrayImage& dst);
bool Resize(const RGBImage& src, RGBImage& dst);
bool Resize(const RGBAImage& src, RGBAImage& dst);

// Bilinear sampling at positions accumulated by repeated addition of src/dst size ratios from
// (0, 0) (no half-pixel offset), truncated per channel. Neighbours past the last column or row
// (enlargement, equal sizes) take the edge pixel.
bool ResizeBilinear(const GrayImage& src, GrayImage& dst);
bool ResizeBilinear(const RGBImage& src, RGBImage& dst);
bool ResizeBilinear(const RGBAImage& src, RGBAImage& dst);

// Bilinear sampling as ResizeBilinear, but with the source step 1 / factor in both directions
// instead of the size ratios, so that destination pixel (x, y) samples (x / factor, y / factor)
// whatever the truncation of the destination size. False also for a factor that is not
// positive and finite.
bool ResizeBilinearByFactor(const GrayImage& src, GrayImage& dst, double factor);

// Truncated mean of each 2 x 2 block. Also false when the destination is larger than half the
// source (its blocks would lie outside). An odd last source column or row is not used.
bool ResizeHalf(const GrayImage& src, GrayImage& dst);
bool ResizeHalf(const RGBImage& src, RGBImage& dst);

// The 66 % reduction: destination index 2m blends source indices (3m, 3m + 2), index 2m + 1
// blends (3m + 2, 3m + 3), weights 1 and 2 in each direction, rounded division by 9 in Q15.
// Indices past the source's edge take the edge. Also false when the source height is <= 2.
bool ResizeTwoThirds(const GrayImage& src, GrayImage& dst);
bool ResizeTwoThirds(const RGBImage& src, RGBImage& dst);

// The 75 % path: ResizeBilinear.
bool ResizeThreeQuarters(const GrayImage& src, GrayImage& dst);
bool ResizeThreeQuarters(const RGBImage& src, RGBImage& dst);

}  // namespace OKAVision
