#include "OKAVision/Image/ImagePyramid.h"

#include <cmath>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/GaussianBlur.h"
#include "OKAVision/Image/Resize.h"

namespace OKAVision {

namespace {
constexpr int32 kMinLevelSize = 5;

// Whether Resize's fixed-ratio paths keep a level's content at `factor`: the 50 % path halves
// and the 66 % path takes 3 source pixels to 2, so they serve only the factor 1/2 and the factor
// 2/3 where the level sizes meet the 66 % test. Every other level (0.66, whose sizes meet that
// test, among them) is resampled bilinearly with the step 1 / factor, so that positions scale by
// the factor as the scale tables say, however the level sizes were truncated.
bool FixedRatioPathFits(double factor, const GrayImage& src, const GrayImage& dst) {
  if (factor == 0.5) return true;
  return std::fabs(factor - 2.0 / 3.0) <= 1e-9 &&
         dst.width() == static_cast<int64>(src.width()) * 66 / 100 &&
         dst.height() == static_cast<int64>(src.height()) * 66 / 100;
}
}  // namespace

bool BuildImagePyramid(const GrayImage& src, std::vector<GrayImage>& levels, uint8 numLevels,
                       double factor) {
  OKA_PROFILE_BLOCK("BuildImagePyramid");
  if (src.empty() || src.data() == nullptr) return false;
  if (levels.size() < numLevels) levels.reserve(numLevels);
  levels.push_back(src);
  for (int32 i = 1; i < static_cast<int32>(numLevels); ++i) {
    const GrayImage& last = levels.back();
    const double w = static_cast<double>(last.width()) * factor;
    const double h = static_cast<double>(last.height()) * factor;
    // Also rejects NaN and sizes past the int range (a factor above 1 grows the levels).
    if (!(w >= kMinLevelSize && h >= kMinLevelSize && w < 2147483647.0 && h < 2147483647.0)) {
      return false;
    }
    GrayImage level;
    level.allocate(static_cast<int32>(w), static_cast<int32>(h));
    const bool resized = FixedRatioPathFits(factor, last, level)
                             ? Resize(last, level)
                             : ResizeBilinearByFactor(last, level, factor);
    if (!resized) return false;
    levels.push_back(std::move(level));
  }
  return true;
}

template <typename ImageT, typename Scalar>
bool ImagePyramid<ImageT, Scalar>::build(const ImageT& src, bool preBlur, uint8 kernelSize,
                                         Scalar sigma, bool fixedPoint) {
  OKA_PROFILE_BLOCK("OKAVision::ImagePyramid::build");
  mImages.clear();
  mScales.assign(1, Scalar(1));
  mInvScales.assign(1, Scalar(1));
  for (int32 i = 1; i < static_cast<int32>(mNumLevels); ++i) {
    mScales.push_back(mScales.back() * mDownSamplingFactor);
    mInvScales.push_back(mInvScales.back() / mDownSamplingFactor);
  }
  if (!preBlur) return BuildImagePyramid(src, mImages, mNumLevels, mDownSamplingFactor);
  ImageT blurred;
  GaussianBlur(src, blurred, kernelSize, sigma, fixedPoint, &mBlurWorkspace, true);
  return BuildImagePyramid(blurred, mImages, mNumLevels, mDownSamplingFactor);
}

template <typename ImageT, typename Scalar>
const ImageT& ImagePyramid<ImageT, Scalar>::getImage(std::size_t level) const {
  static const ImageT kEmpty;
  return level < mImages.size() ? mImages[level] : kEmpty;
}

template <typename ImageT, typename Scalar>
Scalar ImagePyramid<ImageT, Scalar>::getScale(std::size_t level) const {
  return level < mScales.size() ? mScales[level] : Scalar(1);
}

template <typename ImageT, typename Scalar>
Scalar ImagePyramid<ImageT, Scalar>::getInvScale(std::size_t level) const {
  return level < mInvScales.size() ? mInvScales[level] : Scalar(1);
}

template class ImagePyramid<GrayImage, double>;

}  // namespace OKAVision
