#pragma once

#include <cstddef>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/ConvolutionWorkspace.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {

// Appends the levels of a pyramid to `levels`: first a copy of `src` (sharing its pixels), then
// numLevels - 1 levels, each the previous one resized to (int)(w * factor) x (int)(h * factor)
// in a fresh image. numLevels 0 or 1 appends only the source copy. The factor 1/2, and 2/3
// where the sizes meet the 66 % test, resize through Resize (its exact 50 % and 66 % paths);
// every other level is resampled bilinearly at (x / factor, y / factor) (ResizeBilinearByFactor),
// so that its content is the previous level scaled by the factor as the scale tables say (the
// 66 % path would scale a factor of 0.66 by 2/3, 1 % per level away from the tables).
// Returns false for an empty source, when a level would be smaller than 5 x 5 (that level and
// any further one are not made) or when a resize fails; the levels made so far stay appended.
bool BuildImagePyramid(const GrayImage& src, std::vector<GrayImage>& levels, uint8 numLevels,
                       double factor);

// The levels of one image, level 0 first, with the scale tables that move positions between
// levels: scale(i) = factor^i maps level-0 coordinates to level i, invScale(i) = factor^-i maps
// level i back to level 0.
//
// Built on one thread by build() (which reuses the pre-blur workspace, so one pyramid object is
// not reentrant); afterwards read-only, and readers on several threads may share it.
template <typename ImageT, typename Scalar>
class ImagePyramid {
 public:
  // Levels and factor used by the next build(); nothing is built yet.
  ImagePyramid(uint8 numLevels, Scalar downSamplingFactor)
      : mNumLevels(numLevels), mDownSamplingFactor(downSamplingFactor) {}

  // Rebuilds the scale tables and every level from `src`. With `preBlur`, level 0 is a blurred
  // copy (GaussianBlur with kernelSize, sigma, fixedPoint; a floating-point blur leaves a zero
  // frame of kernel-radius width); without it level 0 shares the pixels of `src`.
  // Returns false like BuildImagePyramid, and also when the pre-blur makes nothing (unsupported
  // kernel size, sigma <= 0). The scale tables always hold max(numLevels, 1) entries.
  bool build(const ImageT& src, bool preBlur, uint8 kernelSize, Scalar sigma, bool fixedPoint);

  uint8 getNumLevels() const { return mNumLevels; }
  Scalar getDownSamplingFactor() const { return mDownSamplingFactor; }
  // Levels actually built by the last build() (fewer than getNumLevels() after a failure).
  std::size_t getNumBuiltLevels() const { return mImages.size(); }
  // The image of one level; an empty image for a level that was not built.
  const ImageT& getImage(std::size_t level) const;
  const std::vector<ImageT>& getImages() const { return mImages; }

  // factor^level and factor^-level; 1 for a level outside the tables.
  Scalar getScale(std::size_t level) const;
  Scalar getInvScale(std::size_t level) const;
  const std::vector<Scalar>& getScales() const { return mScales; }
  const std::vector<Scalar>& getInvScales() const { return mInvScales; }
  // Multiplier that moves a position from level `from` to level `to`.
  Scalar getScaleBetween(std::size_t from, std::size_t to) const {
    return from < to ? getScale(to - from) : getInvScale(from - to);
  }

 private:
  uint8 mNumLevels = 0;
  Scalar mDownSamplingFactor = 0;
  std::vector<ImageT> mImages;
  std::vector<Scalar> mScales;
  std::vector<Scalar> mInvScales;
  ConvolutionWorkspace mBlurWorkspace;
};

using GrayImagePyramid = ImagePyramid<GrayImage, double>;
extern template class ImagePyramid<GrayImage, double>;

}  // namespace OKAVision
