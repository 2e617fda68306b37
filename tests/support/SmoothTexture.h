#pragma once

#include <functional>

#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// A deterministic, smooth, non-periodic grey texture over the plane: a sum of sinusoids of
// wavelengths between about 5 and 25 units, scaled to 0 .. 255.
double SmoothTextureValue(double u, double v);

// Maps an image pixel (x, y) to texture coordinates (u, v).
using TextureMapping = std::function<void(double x, double y, double& u, double& v)>;

// Renders a width x height image whose pixel (x, y) is the texture at mapping(x, y), rounded.
// With `binary` set every pixel becomes 0 or 255 (the texture at three times the scale below or
// above 128): saturated, high-contrast content with blobs of a few pixels.
OKAVision::GrayImage RenderTexture(int width, int height, const TextureMapping& mapping,
                                   bool binary = false);

// The texture seen without any mapping (pixel = texture coordinate).
OKAVision::GrayImage RenderTexture(int width, int height, bool binary = false);

}  // namespace okaapi_test
