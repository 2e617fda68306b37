#pragma once

#include <Eigen/Core>

#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Tracker/Patch8x8Matcher.h"

namespace RIRERI {

// Fills `patch` with the 8 x 8 patch of `image` under `warp` as a camera moving during its
// exposure records it: the mean of the patches whose centres lie evenly along `smear` (source
// image pixels), centred on the warp's centre. The number of samples grows with the smear's
// length (one per source pixel, from 2 to 16). A smear shorter than half a pixel gives the
// plain patch. Returns false and leaves `patch` unchanged when any sampled patch cannot be
// extracted (Patch8x8Matcher::extractPatch) or `smear` is not finite.
bool ExtractSmearedPatch(Patch8x8& patch, const OKAVision::GrayImage& image,
                         const PatchWarp& warp, const Eigen::Vector2d& smear);

}  // namespace RIRERI
