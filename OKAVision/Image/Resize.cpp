/*
 * Implements the resampling functions of Resize.h with one template per path. The public overloads
 * only choose the pixel type, and ResizeImpl chooses the path from the size ratio. Every path
 * walks the destination rows and hands each row to a Detail routine: the AVX2 one when UseAvx2()
 * holds and one exists for the channel count, else the portable one. Bilinear computes the source
 * columns once per call and caches two horizontally filtered source rows.
 */
#include "OKAVision/Image/Resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
  // Byte address of the first channel of row y. It is taken per row, so region views whose stride
  // exceeds the row width are walked correctly.
  return &image.row(y)[0][0];
}

template <typename P>
uint8* RowBytes(Image<P>& image, int32 y) {
  return &image.row(y)[0][0];
}

// True when dst == src * percent / 100 in both directions (the ratio test of Resize).
bool MatchesRatio(Size2i src, Size2i dst, int64 percent) {
  // The products are int64, so a large width times the percent cannot overflow int32. For example,
  // 640 x 480 at 66 gives 422 x 316 (422.4 and 316.8 truncated).
  return dst.width == static_cast<int64>(src.width) * percent / 100 &&
         dst.height == static_cast<int64>(src.height) * percent / 100;
}

// Bilinear sampling with source steps rx and ry per destination pixel. Column positions and
// fractions are computed once per call; each source row is filtered horizontally once into one of
// two cached rows (consecutive destination rows share source rows), then pairs of cached rows are
// blended vertically.
template <typename P>
bool ResizeBilinearImpl(const Image<P>& src, Image<P>& dst, double rx, double ry) {
  OKA_PROFILE_BLOCK("OKAVision::ResizeBilinear");
  if (!HasPixels(src) || !HasPixels(dst)) return false;
  constexpr int N = P::kChannels;
  const int32 sw = src.width();
  const int32 sh = src.height();
  const int32 dw = dst.width();
  std::vector<int32> x0s(static_cast<std::size_t>(dw));
  std::vector<double> fxs(static_cast<std::size_t>(dw));
  double sx = 0.0;
  // With sw 4 and dw 3, rx is 4/3: sx is 0, 1.33, 2.67, x0 is 0, 1, 2 and the fractions are 0,
  // 0.33, 0.67. The clamp keeps x0 inside the row once the position passes the last column.
  for (int32 x = 0; x < dw; ++x, sx += rx) {
    x0s[x] = std::min(static_cast<int32>(std::floor(sx)), sw - 1);
    fxs[x] = sx - std::floor(sx);
  }
  const bool avx2 = UseAvx2();
  Detail::BilinearShufflePlan plan;
  // The plan depends only on the columns, so it is built once per call. It is built only for grey
  // images on the AVX2 path, the only routine that uses it.
  if (avx2 && N == 1) Detail::MakeBilinearShufflePlan(x0s.data(), dw, sw, plan);
  const int32 rowValues = dw * N;
  std::vector<double> cache(2 * static_cast<std::size_t>(rowValues));
  int32 cachedRow[2] = {-1, -1};
  auto find = [&](int32 ys) { return cachedRow[0] == ys ? 0 : (cachedRow[1] == ys ? 1 : -1); };
  auto fill = [&](int32 slot, int32 ys) {
    double* out = cache.data() + static_cast<std::size_t>(slot) * rowValues;
    if (avx2 && N == 1) {
      Detail::BilinearHorizontalRowGrayAvx2(RowBytes(src, ys), x0s.data(), fxs.data(), dw, sw,
                                            plan, out);
    } else {
      Detail::BilinearHorizontalRow<N>(RowBytes(src, ys), x0s.data(), fxs.data(), 0, dw, sw, out);
    }
    cachedRow[slot] = ys;
  };
  double sy = 0.0;
  for (int32 y = 0; y < dst.height(); ++y, sy += ry) {
    const int32 y0 = std::min(static_cast<int32>(std::floor(sy)), sh - 1);
    const int32 y1 = std::min(y0 + 1, sh - 1);
    const double fy = sy - std::floor(sy);
    // The two slots hold the last two filtered source rows. A missing top row goes into the slot
    // not holding y1, and a missing bottom row into the slot other than top, so neither fill
    // evicts the row just found. Moving down from rows 3 and 4 in slots 0 and 1 to y0 4, y1 5: top
    // is slot 1, and row 5 replaces row 3 in slot 0. At the last row y0 == y1, so nothing is
    // filled.
    int32 top = find(y0);
    if (top < 0) {
      top = find(y1) == 0 ? 1 : 0;
      fill(top, y0);
    }
    int32 bottom = find(y1);
    if (bottom < 0) {
      bottom = 1 - top;
      fill(bottom, y1);
    }
    const double* t = cache.data() + static_cast<std::size_t>(top) * rowValues;
    const double* b = cache.data() + static_cast<std::size_t>(bottom) * rowValues;
    // The vertical blend works on the flat run of dw * N doubles, so its AVX2 form serves every
    // channel count.
    if (avx2) {
      Detail::BilinearVerticalRowAvx2(t, b, fy, RowBytes(dst, y), rowValues);
    } else {
      Detail::BilinearVerticalRow(t, b, fy, RowBytes(dst, y), 0, rowValues);
    }
  }
  return true;
}

template <typename P>
bool ResizeBilinearImpl(const Image<P>& src, Image<P>& dst) {
  if (!HasPixels(src) || !HasPixels(dst)) return false;
  // The steps are the plain size ratios; for example, 640 to 480 wide gives 4/3.
  return ResizeBilinearImpl(src, dst, static_cast<double>(src.width()) / dst.width(),
                            static_cast<double>(src.height()) / dst.height());
}

template <typename P>
bool ResizeHalfImpl(const Image<P>& src, Image<P>& dst) {
  OKA_PROFILE_BLOCK("OKAVision::ResizeHalf");
  if (!HasPixels(src) || !HasPixels(dst)) return false;
  // Each destination row reads source rows 2y and 2y + 1, so the destination must fit in half the
  // source: a 5-pixel source allows 2, not 3.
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
    // TwoThirdsPair gives the two source rows blended into destination row y for this source
    // height, as Resize.h describes (row 2m uses rows 3m and 3m + 2).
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
  // The tests run in order and the first match wins; a size matching none falls through to
  // bilinear.
  if (MatchesRatio(src.size(), dst.size(), 50)) return ResizeHalfImpl(src, dst);
  if (MatchesRatio(src.size(), dst.size(), 66)) return ResizeTwoThirdsImpl(src, dst);
  if (MatchesRatio(src.size(), dst.size(), 75)) return ResizeThreeQuartersImpl(src, dst);
  return ResizeBilinearImpl(src, dst);
}

}  // namespace

bool Resize(const GrayImage& src, GrayImage& dst) { return ResizeImpl(src, dst); }
bool Resize(const RGBImage& src, RGBImage& dst) { return ResizeImpl(src, dst); }
// RGBA skips the ratio tests and always samples bilinearly.
bool Resize(const RGBAImage& src, RGBAImage& dst) { return ResizeBilinearImpl(src, dst); }

bool ResizeBilinear(const GrayImage& src, GrayImage& dst) { return ResizeBilinearImpl(src, dst); }
bool ResizeBilinear(const RGBImage& src, RGBImage& dst) { return ResizeBilinearImpl(src, dst); }
bool ResizeBilinear(const RGBAImage& src, RGBAImage& dst) { return ResizeBilinearImpl(src, dst); }

bool ResizeBilinearByFactor(const GrayImage& src, GrayImage& dst, double factor) {
  // The negated comparison also rejects NaN. The step is the reciprocal, so a factor of 0.5
  // samples every second source pixel.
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
