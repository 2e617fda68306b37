#include "OKAVision/Image/Resize.h"

#include <algorithm>
#include <cmath>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/Detail/ResizeRows.h"

namespace OKAVision {
namespace {

template <typename P>
bool HasPixels(const Image<P>& image) {
  return !image.empty() && image.data() != nullptr;
}

template <typename P>
const uint8* RowBytes(const Image<P>& image, int32 y) {
  return &image.row(y)[0][0];
}

template <typename P>
uint8* RowBytes(Image<P>& image, int32 y) {
  return &image.row(y)[0][0];
}

// True when dst == src * percent / 100 in both directions (the ratio test of Resize).
bool MatchesRatio(Size2i src, Size2i dst, int64 percent) {
  return dst.width == static_cast<int64>(src.width) * percent / 100 &&
         dst.height == static_cast<int64>(src.height) * percent / 100;
}

// Bilinear sampling with source steps rx and ry per destination pixel.
template <typename P>
bool ResizeBilinearImpl(const Image<P>& src, Image<P>& dst, double rx, double ry) {
  OKA_PROFILE_BLOCK("OKAVision::ResizeBilinear");
  if (!HasPixels(src) || !HasPixels(dst)) return false;
  const int32 sw = src.width();
  const int32 sh = src.height();
  double sy = 0.0;
  for (int32 y = 0; y < dst.height(); ++y, sy += ry) {
    const int32 y0 = std::min(static_cast<int32>(std::floor(sy)), sh - 1);
    const int32 y1 = std::min(y0 + 1, sh - 1);
    const double fy = sy - std::floor(sy);
    const P* top = src.row(y0);
    const P* bottom = src.row(y1);
    P* out = dst.row(y);
    double sx = 0.0;
    for (int32 x = 0; x < dst.width(); ++x, sx += rx) {
      const int32 x0 = std::min(static_cast<int32>(std::floor(sx)), sw - 1);
      const int32 x1 = std::min(x0 + 1, sw - 1);
      const double fx = sx - std::floor(sx);
      for (int c = 0; c < P::kChannels; ++c) {
        const double t = top[x0][c] + (top[x1][c] - top[x0][c]) * fx;
        const double b = bottom[x0][c] + (bottom[x1][c] - bottom[x0][c]) * fx;
        out[x][c] = static_cast<uint8>(static_cast<int32>(t + (b - t) * fy));
      }
    }
  }
  return true;
}

template <typename P>
bool ResizeBilinearImpl(const Image<P>& src, Image<P>& dst) {
  if (!HasPixels(src) || !HasPixels(dst)) return false;
  return ResizeBilinearImpl(src, dst, static_cast<double>(src.width()) / dst.width(),
                            static_cast<double>(src.height()) / dst.height());
}

template <typename P>
bool ResizeHalfImpl(const Image<P>& src, Image<P>& dst) {
  OKA_PROFILE_BLOCK("OKAVision::ResizeHalf");
  if (!HasPixels(src) || !HasPixels(dst)) return false;
  if (2 * static_cast<int64>(dst.width()) > src.width() ||
      2 * static_cast<int64>(dst.height()) > src.height()) {
    return false;
  }
  const bool avx2 = P::kChannels == 1 && UseAvx2();
  for (int32 y = 0; y < dst.height(); ++y) {
    const uint8* r0 = RowBytes(src, 2 * y);
    const uint8* r1 = RowBytes(src, 2 * y + 1);
    if (avx2) {
      Detail::HalfRowGrayAvx2(r0, r1, RowBytes(dst, y), dst.width());
    } else {
      Detail::HalfRow<P::kChannels>(r0, r1, RowBytes(dst, y), dst.width());
    }
  }
  return true;
}

template <typename P>
bool ResizeTwoThirdsImpl(const Image<P>& src, Image<P>& dst) {
  OKA_PROFILE_BLOCK("OKAVision::ResizeTwoThirds");
  if (!HasPixels(src) || !HasPixels(dst) || src.height() <= 2) return false;
  const bool avx2 = UseAvx2();
  for (int32 y = 0; y < dst.height(); ++y) {
    int32 y0 = 0;
    int32 y1 = 0;
    Detail::TwoThirdsPair(y, src.height(), y0, y1);
    const uint8* r0 = RowBytes(src, y0);
    const uint8* r1 = RowBytes(src, y1);
    if (avx2 && P::kChannels == 1) {
      Detail::TwoThirdsRowGrayAvx2(r0, r1, RowBytes(dst, y), dst.width(), src.width());
    } else if (avx2 && P::kChannels == 3) {
      Detail::TwoThirdsRowRGBAvx2(r0, r1, RowBytes(dst, y), dst.width(), src.width());
    } else {
      Detail::TwoThirdsRow<P::kChannels>(r0, r1, RowBytes(dst, y), 0, dst.width(), src.width());
    }
  }
  return true;
}

template <typename P>
bool ResizeThreeQuartersImpl(const Image<P>& src, Image<P>& dst) {
  if (!HasPixels(src) || !HasPixels(dst)) return false;
  return ResizeBilinearImpl(src, dst);
}

template <typename P>
bool ResizeImpl(const Image<P>& src, Image<P>& dst) {
  if (MatchesRatio(src.size(), dst.size(), 50)) return ResizeHalfImpl(src, dst);
  if (MatchesRatio(src.size(), dst.size(), 66)) return ResizeTwoThirdsImpl(src, dst);
  if (MatchesRatio(src.size(), dst.size(), 75)) return ResizeThreeQuartersImpl(src, dst);
  return ResizeBilinearImpl(src, dst);
}

}  // namespace

bool Resize(const GrayImage& src, GrayImage& dst) { return ResizeImpl(src, dst); }
bool Resize(const RGBImage& src, RGBImage& dst) { return ResizeImpl(src, dst); }
bool Resize(const RGBAImage& src, RGBAImage& dst) { return ResizeBilinearImpl(src, dst); }

bool ResizeBilinear(const GrayImage& src, GrayImage& dst) { return ResizeBilinearImpl(src, dst); }
bool ResizeBilinear(const RGBImage& src, RGBImage& dst) { return ResizeBilinearImpl(src, dst); }
bool ResizeBilinear(const RGBAImage& src, RGBAImage& dst) { return ResizeBilinearImpl(src, dst); }

bool ResizeBilinearByFactor(const GrayImage& src, GrayImage& dst, double factor) {
  if (!(factor > 0.0) || !std::isfinite(factor)) return false;
  return ResizeBilinearImpl(src, dst, 1.0 / factor, 1.0 / factor);
}

bool ResizeHalf(const GrayImage& src, GrayImage& dst) { return ResizeHalfImpl(src, dst); }
bool ResizeHalf(const RGBImage& src, RGBImage& dst) { return ResizeHalfImpl(src, dst); }

bool ResizeTwoThirds(const GrayImage& src, GrayImage& dst) { return ResizeTwoThirdsImpl(src, dst); }
bool ResizeTwoThirds(const RGBImage& src, RGBImage& dst) { return ResizeTwoThirdsImpl(src, dst); }

bool ResizeThreeQuarters(const GrayImage& src, GrayImage& dst) {
  return ResizeThreeQuartersImpl(src, dst);
}
bool ResizeThreeQuarters(const RGBImage& src, RGBImage& dst) {
  return ResizeThreeQuartersImpl(src, dst);
}

}  // namespace OKAVision
