#pragma once

#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

namespace RIRERI {

// Binarisation against the local brightness, for codes under a light gradient or a shadow where
// no single threshold separates dark from light modules everywhere. The frame is averaged in
// blocks of kBlock x kBlock pixels; each block's level is the mean of the (2 kRadius + 1)^2
// blocks around it, and a pixel is light (255) when it is brighter than its block's level minus
// kOffset, else dark (0). The window (about 72 pixels) spans a finder pattern at up to about 7
// pixels per module, and the offset keeps flat areas light rather than speckled. Finally
// speckle is cleaned (3 x 3 neighbourhood, edges repeated): a light pixel with at most one light
// neighbour turns dark, a dark pixel with at least seven light neighbours turns light. Noise
// near the level leaves such specks, and they stop the contour tracer; thin bands survive.
// A working object: reuses its buffers between calls; one thread at a time.
class QRCodeLocalThreshold {
 public:
  static constexpr OKAVision::int32 kBlock = 8;
  static constexpr OKAVision::int32 kRadius = 4;
  static constexpr OKAVision::int32 kOffset = 10;
  // Light pixels in the 3 x 3 neighbourhood (the pixel included) for a light pixel to stay
  // light and for a dark one to turn light.
  static constexpr OKAVision::int32 kKeepLight = 4;
  static constexpr OKAVision::int32 kMakeLight = 5;

  // Writes the binary image of `src` into `dst`, which must have the source's size. False (and
  // nothing written) when an image is empty or the sizes differ.
  bool apply(const OKAVision::GrayImage& src, OKAVision::GrayImage& dst);

 private:
  // mLevels: each block's level, the box mean of the block means lowered by kOffset.
  void computeBlockLevels(const OKAVision::GrayImage& src);
  // mBits: 1 where a pixel is brighter than its block's level, else 0.
  void markLightPixels(const OKAVision::GrayImage& src);
  // dst from mBits by the 3 x 3 majority rule (kKeepLight, kMakeLight).
  void cleanSpeckles(OKAVision::int32 width, OKAVision::int32 height, OKAVision::GrayImage& dst);

  std::vector<OKAVision::uint32> mBlockSums;    // per block
  std::vector<OKAVision::uint32> mIntegral;     // of the block sums, (bw + 1) x (bh + 1)
  std::vector<OKAVision::int32> mLevels;        // per block, already lowered by kOffset
  std::vector<OKAVision::uint8> mBits;          // 1 light, 0 dark, before the majority
  std::vector<OKAVision::uint8> mColumnSums;    // light pixels in three rows, per column
};

}  // namespace RIRERI
