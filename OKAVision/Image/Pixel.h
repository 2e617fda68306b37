/*
 * Fixed-size pixel of N channels held as a plain array, with channel indexing and
 * channel-by-channel equality, plus the pixel types used across the image code.
 */
#pragma once

#include <cstddef>
#include <type_traits>

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// N channels of element type T, packed with no padding. Colour pixels keep red in channel 0,
// green in 1, blue in 2 and alpha in 3.
template <typename T, int N>
struct Pixel {
  static_assert(N >= 1, "a pixel has at least one channel");
  using ValueType = T;
  // Image code reads this as the channel count, e.g. ImageFile asks the codec for P::kChannels
  // channels.
  static constexpr int kChannels = N;

  T v[N];

  // No bounds check: channel must be in 0..N-1.
  constexpr T& operator[](int channel) { return v[channel]; }
  constexpr const T& operator[](int channel) const { return v[channel]; }
};

template <typename T, int N>
constexpr bool operator==(const Pixel<T, N>& a, const Pixel<T, N>& b) {
  for (int c = 0; c < N; ++c) {
    // Written with ! and == so T needs only operator==; for float pixels a NaN channel makes a
    // pixel unequal to itself.
    if (!(a.v[c] == b.v[c])) return false;
  }
  return true;
}

template <typename T, int N>
constexpr bool operator!=(const Pixel<T, N>& a, const Pixel<T, N>& b) {
  return !(a == b);
}

using PixelGray8 = Pixel<uint8, 1>;
using PixelRGB8 = Pixel<uint8, 3>;
using PixelRGBA8 = Pixel<uint8, 4>;
using PixelGray16 = Pixel<uint16, 1>;
using PixelGrayS16 = Pixel<int16, 1>;
using PixelGray32 = Pixel<int32, 1>;
using PixelVec2I32 = Pixel<int32, 2>;
using PixelGrayF = Pixel<float, 1>;
using PixelRGBAF = Pixel<float, 4>;
using PixelGrayD = Pixel<double, 1>;
using PixelGray64U = Pixel<uint64, 1>;

static_assert(sizeof(PixelRGB8) == 3, "pixels are packed");
static_assert(sizeof(PixelRGBAF) == 16, "pixels are packed");
static_assert(std::is_trivially_copyable<PixelRGB8>::value, "pixels are plain data");

}  // namespace OKAVision
