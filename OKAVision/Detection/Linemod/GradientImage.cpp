/*
 * Computes the gradient images used by the Linemod stages. computeSobel fills a reusable dx/dy
 * pair one row at a time and chooses the AVX2 or plain row kernel once per call.
 * getGradientMagnitudeImage turns such a pair into a thresholded magnitude image using one of
 * three metrics. Small helpers approximate the phase, map a single orientation bit to its index
 * and convert a float image to grey.
 */
#include "OKAVision/Detection/Linemod/GradientImage.h"

#include <cmath>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Detection/Linemod/Detail/GradientRows.h"
#include "OKAVision/Feature/FastAtan2.h"

namespace OKAVision {
namespace Linemod {

namespace {

// The image is reallocated only when its size differs or it has no storage, so frames of one size
// reuse the same buffers.
void resizeTo(FloatImage& image, int32 width, int32 height) {
  if (image.width() != width || image.height() != height || !image.storage()) {
    image.allocate(width, height);
  }
}

}  // namespace

void computeSobel(const GrayImage& src, GradientPair& out, bool scharr) {
  const int32 w = src.width();
  const int32 h = src.height();
  // This returns before out is resized, so an empty source leaves out exactly as it was.
  if (w <= 0 || h <= 0 || !src.storage()) return;
  resizeTo(out.dx, w, h);
  resizeTo(out.dy, w, h);
  const float side = scharr ? 3.0f : 1.0f;
  const float centre = scharr ? 10.0f : 2.0f;
  const bool avx2 = UseAvx2();
  // The first and last rows are skipped because the 3 x 3 stencil needs a row above and below; a
  // source under three rows high leaves every row of out unwritten.
  for (int32 y = 1; y + 1 < h; ++y) {
    const uint8* above = src.row(y - 1)[0].v;
    const uint8* here = src.row(y)[0].v;
    const uint8* below = src.row(y + 1)[0].v;
    float* dx = out.dx.row(y)[0].v;
    float* dy = out.dy.row(y)[0].v;
    if (avx2) {
      Detail::SobelRowAvx2(above, here, below, w, side, centre, dx, dy);
    } else {
      Detail::SobelRow(above, here, below, w, side, centre, dx, dy);
    }
  }
}

void getGradientMagnitudeImage(const FloatImage& dx, const FloatImage& dy, FloatImage& out,
                               float threshold, int metric) {
  // These checks come before the resize, so a rejected call leaves out untouched.
  if (metric < 0 || metric > 2) return;
  if (dx.width() != dy.width() || dx.height() != dy.height()) return;
  resizeTo(out, dx.width(), dx.height());
  const double t = threshold;
  const double t2 = t * t;
  if (metric == 2) {
    const bool avx2 = UseAvx2();
    for (int32 y = 0; y < dx.height(); ++y) {
      const float* gx = dx.row(y)[0].v;
      const float* gy = dy.row(y)[0].v;
      float* m = out.row(y)[0].v;
      if (avx2) {
        Detail::SquaredMagnitudeRowAvx2(gx, gy, dx.width(), t2, m);
      } else {
        Detail::SquaredMagnitudeRow(gx, gy, dx.width(), t2, m);
      }
    }
    return;
  }
  for (int32 y = 0; y < dx.height(); ++y) {
    const PixelGrayF* gx = dx.row(y);
    const PixelGrayF* gy = dy.row(y);
    PixelGrayF* m = out.row(y);
    for (int32 x = 0; x < dx.width(); ++x) {
      const float a = gx[x][0];
      const float b = gy[x][0];
      float value = 0.0f;
      if (metric == 0) {
        const float l1 = std::fabs(a) + std::fabs(b);
        value = l1 > t ? l1 : 0.0f;
      } else {
        const float squared = a * a + b * b;
        // The cut is strict: with t = 10, (a, b) = (6, 8) gives 100, which is not above 100, so
        // the value stays 0.
        if (squared > t2) value = std::sqrt(squared);
      }
      m[x][0] = value;
    }
  }
}

float approximatePhase(float dx, float dy) { return FastAtan2(dy, dx); }

int32 orientationBitToIndex(uint8 value) {
  for (int32 bit = 0; bit < 8; ++bit) {
    // Only an exact single bit matches: 4 gives 2, while 6 and 0 fall through to 8.
    if (value == (1u << bit)) return bit;
  }
  return 8;
}

GrayImage ConvertFloatToGray(const FloatImage& image) {
  GrayImage gray;
  gray.allocate(image.width(), image.height());
  for (int32 y = 0; y < image.height(); ++y) {
    for (int32 x = 0; x < image.width(); ++x) {
      // For example, -300.7 becomes 255 and -12.9 becomes 12.
      gray(x, y)[0] = static_cast<uint8>(std::fmin(std::fabs(image(x, y)[0]), 255.0f));
    }
  }
  return gray;
}

}  // namespace Linemod
}  // namespace OKAVision
