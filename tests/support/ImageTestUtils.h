#pragma once

#include <random>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// An allocated image of 8-bit channels filled with reproducible random values.
template <typename P>
OKAVision::Image<P> RandomImage(OKAVision::int32 width, OKAVision::int32 height, unsigned seed) {
  OKAVision::Image<P> image;
  image.allocate(width, height);
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int> value(0, 255);
  for (OKAVision::int32 y = 0; y < height; ++y) {
    for (OKAVision::int32 x = 0; x < width; ++x) {
      for (int c = 0; c < P::kChannels; ++c) {
        image.at(x, y)[c] = static_cast<typename P::ValueType>(value(engine));
      }
    }
  }
  return image;
}

// A region view of `width` x `height` inside a larger random image (margin 3 left/top, 5
// right/bottom), so that its stride differs from its width.
template <typename P>
OKAVision::Image<P> RandomRegionView(OKAVision::int32 width, OKAVision::int32 height,
                                     unsigned seed) {
  return RandomImage<P>(width + 8, height + 8, seed).getROI(3, 3, width, height);
}

// True when both images have the same size and the same pixels (views compared by content).
template <typename P>
bool SamePixels(const OKAVision::Image<P>& a, const OKAVision::Image<P>& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (OKAVision::int32 y = 0; y < a.height(); ++y) {
    for (OKAVision::int32 x = 0; x < a.width(); ++x) {
      if (a.at(x, y) != b.at(x, y)) return false;
    }
  }
  return true;
}

// Switches the SIMD kernels on or off for one scope, restoring "on" at its end.
class ScopedSimd {
 public:
  explicit ScopedSimd(bool enabled) { OKAVision::SetSimdEnabled(enabled); }
  ~ScopedSimd() { OKAVision::SetSimdEnabled(true); }
  ScopedSimd(const ScopedSimd&) = delete;
  ScopedSimd& operator=(const ScopedSimd&) = delete;
};

// Switches the AVX-512 kernels off (the AVX2 ones run instead) or on for a scope; on again after.
class ScopedAvx512 {
 public:
  explicit ScopedAvx512(bool enabled) { OKAVision::SetAvx512Enabled(enabled); }
  ~ScopedAvx512() { OKAVision::SetAvx512Enabled(true); }
  ScopedAvx512(const ScopedAvx512&) = delete;
  ScopedAvx512& operator=(const ScopedAvx512&) = delete;
};

// Runs `compute` (returning an image) with SIMD off and on; both results must be equal.
// Returns the plain result. Without AVX2 on the CPU both runs take the plain path.
template <typename Compute>
auto PlainAndSimd(Compute compute, bool* equal) {
  auto plain = [&] {
    ScopedSimd off(false);
    return compute();
  }();
  auto simd = compute();
  *equal = SamePixels(plain, simd);
  return plain;
}

}  // namespace okaapi_test
