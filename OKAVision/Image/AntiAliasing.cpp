/*
 * Draws anti-aliased line segments into RGB images. The Gaussian taps give the 3 x 3 weights of an
 * AntiAliasContext. BlendPixelAntiAliased mixes the drawing colour with a pixel's neighbours by
 * those weights. DrawAntiAliasedSegment walks a segment along its major axis and blends the two
 * pixels straddling the minor coordinate at each step.
 */
#include "OKAVision/Image/AntiAliasing.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "OKAVision/Image/Drawing.h"

namespace OKAVision {

std::array<float, 3> MakeGaussianTaps3(float sigma) {
  if (!(sigma > 0.0f) || !std::isfinite(sigma)) return {0.0f, 1.0f, 0.0f};
  constexpr float kPi = 3.14159265358979323846f;
  const float s = 2.0f * sigma * sigma;
  // Example for sigma 0.5: s = 0.5, so a goes with e^-4 (about 0.0183) and c with e^-2 (about
  // 0.1353); the common factor 1/(pi s) cancels in the normalisation.
  const float a = std::exp(-2.0f / s) / (kPi * s);
  const float c = std::exp(-1.0f / s) / (kPi * s);
  const float sum = (c + a) + a;
  if (!(sum > 0.0f)) return {0.0f, 1.0f, 0.0f};  // taps underflowed for a tiny sigma
  return {a / sum, c / sum, a / sum};
}

AntiAliasContext MakeAntiAliasContext(RGBImage& image, PixelRGB8 colour, int8 thickness) {
  const std::array<float, 3> taps = MakeGaussianTaps3(0.5f);
  AntiAliasContext context;
  context.image = &image;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) context.weights[j][i] = taps[j] * taps[i];
  }
  context.centreWeight = context.weights[1][1];
  // Zeroing the centre keeps the pixel's own old value out of the blend; its share goes to the
  // drawing colour instead.
  context.weights[1][1] = 0.0f;
  context.colour = colour;
  context.thickness = thickness;
  return context;
}

void BlendPixelAntiAliased(const AntiAliasContext& context, int32 x, int32 y) {
  if (context.image == nullptr) return;
  RGBImage& image = *context.image;
  int32 sum[3] = {0, 0, 0};
  for (int32 j = -1; j <= 1; ++j) {
    for (int32 i = -1; i <= 1; ++i) {
      // 64-bit neighbour coordinates keep x + 1 from overflowing at the int32 limit.
      const int64 nx = static_cast<int64>(x) + i;
      const int64 ny = static_cast<int64>(y) + j;
      if (nx < 0 || nx >= image.width() || ny < 0 || ny >= image.height()) continue;
      const PixelRGB8& neighbour = image.at(static_cast<int32>(nx), static_cast<int32>(ny));
      const float weight = context.weights[j + 1][i + 1];
      // Each term is truncated to int before summing, so the blend can fall a few units short of
      // the exact weighted sum.
      for (int c = 0; c < 3; ++c) sum[c] += static_cast<int32>(neighbour[c] * weight);
    }
  }
  PixelRGB8 blended;
  for (int c = 0; c < 3; ++c) {
    sum[c] += static_cast<int32>(context.colour[c] * context.centreWeight);
    blended[c] = static_cast<uint8>(std::min(sum[c], 255));  // the weights total 1
  }
  DrawPoint(image, Point2i{x, y}, blended, context.thickness);
}

void DrawAntiAliasedSegment(RGBImage& image, const Eigen::Vector2f& p0, const Eigen::Vector2f& p1,
                            PixelRGB8 colour, int8 thickness) {
  constexpr float kLimit = 1073741824.0f;  // 2^30: pixel positions stay within int32
  for (const Eigen::Vector2f* p : {&p0, &p1}) {
    if (!(std::fabs(p->x()) <= kLimit && std::fabs(p->y()) <= kLimit)) return;  // NaN too
  }
  const AntiAliasContext context = MakeAntiAliasContext(image, colour, thickness);
  float a = p0.x();
  float va = p0.y();
  float b = p1.x();
  float vb = p1.y();
  // Steep lines walk along y: major and minor coordinates exchange roles.
  const bool steep = std::fabs(p1.x() - p0.x()) < std::fabs(p1.y() - p0.y());
  if (steep) {
    std::swap(a, va);
    std::swap(b, vb);
  }
  // Walking from the smaller major coordinate lets the loop below count upward.
  if (a > b) {
    std::swap(a, b);
    std::swap(va, vb);
  }
  // Equal major ends mean a single point, where any gradient will do because no interior steps
  // follow.
  const float gradient = (b == a) ? 1.0f : (vb - va) / (b - a);
  const auto blendPair = [&](float major, float minor) {
    // major is always a whole number, from floor or an integer loop counter, so this cast is
    // exact.
    const int32 m = static_cast<int32>(major);
    const int32 n = static_cast<int32>(std::floor(minor));
    if (steep) {
      // Both pixels straddling the minor coordinate, floor and floor + 1, are blended.
      BlendPixelAntiAliased(context, n, m);
      BlendPixelAntiAliased(context, n + 1, m);
    } else {
      BlendPixelAntiAliased(context, m, n);
      BlendPixelAntiAliased(context, m, n + 1);
    }
  };

  const float startMajor = std::floor(a + 0.5f);
  // The minor coordinate is moved by the gradient from the true end to the rounded major position.
  // Example: p0 (0.2, 1.0), p1 (3.8, 2.8) is not steep and has gradient 0.5. The start is major 0,
  // minor 0.9, blending (0, 0) and (0, 1); the end is major 4, minor 2.9, blending (4, 2) and (4,
  // 3).
  const float startMinor = (startMajor - a) * gradient + va;
  blendPair(startMajor, startMinor);
  const float endMajor = std::floor(b + 0.5f);
  const float endMinor = (endMajor - b) * gradient + vb;
  blendPair(endMajor, endMinor);

  float minor = startMinor + gradient;
  const int32 first = static_cast<int32>(startMajor) + 1;
  const int32 last = static_cast<int32>(endMajor) - 1;
  // Continuing the example, majors 1 to 3 take minors 1.4, 1.9 and 2.4, blending (1, 1), (1, 2),
  // (2, 1), (2, 2), (3, 2) and (3, 3).
  for (int32 major = first; major <= last; ++major) {
    blendPair(static_cast<float>(major), minor);
    minor += gradient;
  }
}

}  // namespace OKAVision
