#pragma once

#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

// Small image functions of the Linemod module's debug views (also used by the edge tracker's
// overview picture): images side by side or stacked on black, and orientation colours.
namespace OKAVision {
namespace Linemod {

// Places `images` side by side from x = 0 in list order, top-aligned, on black: `out` becomes
// (sum of widths) x (largest height), reallocated only when its size differs. An image whose
// rectangle would not fit (never for a valid list) is skipped; an empty list gives an empty
// `out`.
void concatenateHorizontally(const std::vector<RGBImage>& images, RGBImage& out);

// Stacks `images` from y = 0 in list order, left-aligned, on black: a new image of (largest
// width) x (sum of heights). Empty for an empty list or one of empty images only.
RGBImage concatenateVertically(const std::vector<RGBImage>& images);

// The colour of orientation index `index` (0..7; 8 and above black): u = index / 7 * 8 clamped
// to [0, 8], linear between the neighbouring entries of a nine-colour ramp from dark blue over
// cyan and yellow to dark red, each channel times 255 truncated.
PixelRGB8 orientationColor(int32 index);

// A new RGB image of `image`'s size with each pixel's orientation colour. With `bitEncoded`
// every value is an orientation bit (0 and values that are not a single bit are black);
// otherwise every value is an index 0..7 (8: black; larger values take the colour of 7).
RGBImage colorizeOrientations(const GrayImage& image, bool bitEncoded);

// The gradient pyramid's debug view of one level: side by side the magnitude as grey (values
// clamped to 255) labelled "Magnitude", the bins before the majority filter (0..7, 8 none)
// labelled "Orientations" and the filtered bit-encoded orientations labelled
// "Orientations after filter", labels in red from (4, 4).
RGBImage hysteresisView(const Image<PixelGrayF>& magnitude, const GrayImage& bins,
                        const GrayImage& orientations);

}  // namespace Linemod
}  // namespace OKAVision
