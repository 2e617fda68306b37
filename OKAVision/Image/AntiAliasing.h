#pragma once

#include <Eigen/Core>
#include <array>

#include "OKAVision/Image/Image.h"

// The anti-aliasing helpers of DrawLine: a pixel takes the drawing colour weighted by the centre
// of a 3 x 3 Gaussian (sigma 0.5) and its neighbours' current values weighted by the rest.
namespace OKAVision {

// The normalised 3-tap Gaussian of `sigma` in single precision: (a, c, a) / (2a + c) with
// s = 2 sigma^2, a = e^(-2/s) / (pi s), c = e^(-1/s) / (pi s). For sigma 0.5: about
// (0.106507, 0.786986, 0.106507). A sigma that is not positive and finite gives (0, 1, 0).
std::array<float, 3> MakeGaussianTaps3(float sigma);

// What BlendPixelAntiAliased needs. `image` is not owned and must outlive the context.
struct AntiAliasContext {
  RGBImage* image = nullptr;
  // Weight of neighbour (x + i, y + j) at [j + 1][i + 1]; the centre entry is 0.
  std::array<std::array<float, 3>, 3> weights{};
  // Weight of the drawing colour (the centre product of the taps).
  float centreWeight = 0.0f;
  PixelRGB8 colour{};
  int8 thickness = 1;
};

// A context over `image` with the sigma-0.5 weights: t_row * t_column for the eight neighbours,
// the centre product (about 0.619347) as the colour weight.
AntiAliasContext MakeAntiAliasContext(RGBImage& image, PixelRGB8 colour, int8 thickness);

// Sets pixel (x, y), with the context's thickness (DrawPoint), to the sum over the neighbours
// inside the image of (int)(channel * weight) plus (int)(colour channel * centre weight). The
// pixel's own previous value has weight 0. Nothing happens for a null image; points outside are
// skipped by DrawPoint.
void BlendPixelAntiAliased(const AntiAliasContext& context, int32 x, int32 y);

// The anti-aliased walk of DrawLine from `p0` to `p1` (Wu's scheme with BlendPixelAntiAliased).
// Precondition: both ends lie within the image or were clipped to it (the walk is as long as the
// segment). Every write is checked against the image; ends that are not finite or lie beyond
// 2^30 draw nothing.
void DrawAntiAliasedSegment(RGBImage& image, const Eigen::Vector2f& p0, const Eigen::Vector2f& p1,
                            PixelRGB8 colour, int8 thickness);

}  // namespace OKAVision
