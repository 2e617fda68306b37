#include "OKAVision/Image/ImagePyramid.h"

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/GaussianBlur.h"
#include "OKAVision/Image/Resize.h"

namespace OKAVision {

namespace {
constexpr int32 kMinLevelSize = 5;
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
    if (!Resize(last, level)) return false;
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
