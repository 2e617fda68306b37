#pragma once

#include <array>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {

// Fills `taps` (kernelSize values) with the normalised one-dimensional Gaussian of the given
// sigma: tap j weighs offset j - r, r = (kernelSize - 1) / 2. The normaliser is summed in a fixed
// order per size so truncated blur results are reproducible. Only sizes 3, 5 and 7 are defined;
// returns false (taps untouched) for any other size or for sigma that is not > 0 and finite.
bool MakeGaussianTaps(int32 kernelSize, double sigma, double* taps);

// The 16.16 fixed-point form of a tap: (int32) truncation of 65536 * tap.
inline int32 ToFixedPointTap(double tap) { return static_cast<int32>(65536.0 * tap); }

// The filter of one Gaussian blur call for kernel size K (3, 5 or 7): taps in floating and
// 16.16 fixed point (the same list serves both directions) and the work images used when the
// caller brings no workspace. Valid only when constructed with sigma > 0 (see isValid()).
template <int K>
class GaussianKernel {
  static_assert(K == 3 || K == 5 || K == 7, "Gaussian kernels have 3, 5 or 7 taps");

 public:
  static constexpr int kSize = K;
  static constexpr int kRadius = (K - 1) / 2;

  // Precondition: none. A sigma that is not > 0 and finite gives an invalid kernel (all taps 0)
  // with which the convolutions do nothing.
  GaussianKernel(double sigma, bool fixedPoint) : mFixedPoint(fixedPoint) {
    mValid = MakeGaussianTaps(K, sigma, mTaps.data());
    for (int j = 0; j < K; ++j) mFixedTaps[j] = ToFixedPointTap(mTaps[j]);
  }

  bool isValid() const { return mValid; }
  bool isFixedPoint() const { return mFixedPoint; }
  const std::array<double, K>& taps() const { return mTaps; }
  const std::array<int32, K>& fixedTaps() const { return mFixedTaps; }

  // The kernel's own work images, used when no workspace is passed.
  Image<PixelGrayD>& floatWork() { return mFloatWork; }
  Image<PixelGray32>& fixedWork() { return mFixedWork; }
  std::vector<float>& screenWork() { return mScreenWork; }

 private:
  bool mFixedPoint = false;
  bool mValid = false;
  std::array<double, K> mTaps{};
  std::array<int32, K> mFixedTaps{};
  Image<PixelGray32> mFixedWork;
  Image<PixelGrayD> mFloatWork;
  std::vector<float> mScreenWork;
};

}  // namespace OKAVision
