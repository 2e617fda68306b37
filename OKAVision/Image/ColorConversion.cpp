/*
 * Converts between 8-bit grey, RGB and RGBA images one row at a time, reaching each row through
 * row(y) so that strided region views are handled. The grey conversion picks one of two Q15 weight
 * sets and hands every row to an AVX2 or a plain row kernel. The other conversions copy channels
 * in plain loops. The value-returning RGBA form passes an empty image, which the in-place form
 * then allocates.
 */
#include "OKAVision/Image/ColorConversion.h"

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/Detail/PixelRows.h"

namespace OKAVision {

bool ConvertRGBToGray(const RGBImage& src, GrayImage& dst, bool alternativeWeights) {
  OKA_PROFILE_BLOCK("OKAVision::ConvertRGBToGray");
  // The destination is checked, not allocated: an empty or differently sized dst returns false
  // before any row is touched.
  if (src.empty() || dst.empty() || src.width() != dst.width() || src.height() != dst.height()) {
    return false;
  }
  // The BT.601 set sums to 9798 + 19235 + 3736 = 32769, slightly above 1.0 in Q15; the alternative
  // sums to exactly 32768.
  const Detail::GrayWeights weights = alternativeWeights ? Detail::GrayWeights{12288, 16384, 4096}
                                                         : Detail::GrayWeights{9798, 19235, 3736};
  // Queried once per call, so every row of one image goes through the same kernel.
  const bool avx2 = UseAvx2();
  for (int32 y = 0; y < src.height(); ++y) {
    const uint8* in = &src.row(y)[0][0];
    uint8* out = &dst.row(y)[0][0];
    if (avx2) {
      Detail::RGBToGrayRowAvx2(in, out, src.width(), weights);
    } else {
      Detail::RGBToGrayRow(in, out, src.width(), weights);
    }
  }
  return true;
}

RGBImage ConvertGrayToRGB(const GrayImage& src) {
  RGBImage rgb;
  // Returns the default-constructed image unchanged; nothing is allocated.
  if (src.empty() || src.data() == nullptr) return rgb;
  rgb.allocate(src.width(), src.height());
  for (int32 y = 0; y < src.height(); ++y) {
    const PixelGray8* in = src.row(y);
    PixelRGB8* out = rgb.row(y);
    for (int32 x = 0; x < src.width(); ++x) out[x] = PixelRGB8{{in[x][0], in[x][0], in[x][0]}};
  }
  return rgb;
}

bool ConvertRGBToRGBA(const RGBImage& src, uint8 alpha, RGBAImage& dst) {
  if (src.empty() || src.data() == nullptr) return false;
  // An empty dst is allocated here, which is what the value-returning overload relies on.
  if (dst.empty()) {
    dst.allocate(src.width(), src.height());
  } else if (dst.width() != src.width() || dst.height() != src.height()) {
    return false;
  }
  for (int32 y = 0; y < src.height(); ++y) {
    const PixelRGB8* in = src.row(y);
    PixelRGBA8* out = dst.row(y);
    for (int32 x = 0; x < src.width(); ++x)
      out[x] = PixelRGBA8{{in[x][0], in[x][1], in[x][2], alpha}};
  }
  return true;
}

RGBAImage ConvertRGBToRGBA(const RGBImage& src, uint8 alpha) {
  RGBAImage rgba;
  // The result is ignored: for an empty source rgba stays default-constructed.
  ConvertRGBToRGBA(src, alpha, rgba);
  return rgba;
}

}  // namespace OKAVision
