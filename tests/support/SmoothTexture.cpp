/*
 * Produces a deterministic texture from the eight sinusoids in kWaves, renders it through any
 * pixel-to-texture mapping, and can threshold it to two levels.
 */
#include "support/SmoothTexture.h"

#include <cmath>

namespace okaapi_test {

namespace {
struct Wave {
  double kx, ky, phase, amplitude;
};
// Directions and wavelengths chosen so no two waves share a period.
constexpr Wave kWaves[] = {
    {0.2513, 0.0412, 0.3, 1.0},  {-0.0921, 0.3107, 1.7, 0.9}, {0.1733, -0.2204, 2.9, 0.8},
    {0.4431, 0.1298, 0.8, 0.6},  {-0.3012, -0.3711, 4.1, 0.5}, {0.0617, 0.5302, 5.3, 0.45},
    {0.7113, -0.1907, 2.2, 0.35}, {0.1207, 0.1003, 3.6, 0.7},
};
}  // namespace

double SmoothTextureValue(double u, double v) {
  double sum = 0.0;
  double norm = 0.0;
  for (const Wave& wave : kWaves) {
    sum += wave.amplitude * std::sin(wave.kx * u + wave.ky * v + wave.phase);
    norm += wave.amplitude;
  }
  // sum / norm lies in [-1, 1]. The 1.8 stretch lets the value run from about -102 to 357, so
  // RenderTexture's clamp saturates the extremes. sum / norm 0.5 gives 242.25.
  return 127.5 + 127.5 * sum / norm * 1.8;
}

OKAVision::GrayImage RenderTexture(int width, int height, const TextureMapping& mapping,
                                   bool binary) {
  OKAVision::GrayImage image;
  image.allocate(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double u = 0.0;
      double v = 0.0;
      mapping(x, y, u, v);
      // Binary content uses a finer scale so that 8 x 8 blocks hold both values.
      double value = binary ? SmoothTextureValue(3.0 * u, 3.0 * v) : SmoothTextureValue(u, v);
      // The threshold applies to the unrounded value.
      if (binary) value = value < 128.0 ? 0.0 : 255.0;
      // Rounded, then clamped to 0..255 before narrowing.
      value = std::fmin(255.0, std::fmax(0.0, std::round(value)));
      image.at(x, y)[0] = static_cast<OKAVision::uint8>(value);
    }
  }
  return image;
}

OKAVision::GrayImage RenderTexture(int width, int height, bool binary) {
  return RenderTexture(
      width, height,
      [](double x, double y, double& u, double& v) {
        // Identity mapping: texture coordinates equal pixel coordinates.
        u = x;
        v = y;
      },
      binary);
}

}  // namespace okaapi_test
