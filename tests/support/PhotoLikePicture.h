#pragma once

#include <cstdint>

#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// A grey picture with the statistics of an ordinary photograph, made procedurally so that tests
// need no binary fixtures: a sky with soft clouds over a horizon, hills, buildings with rows of
// windows (repeated structure), masts, water with ripples and reflections or a textured ground,
// soft-shaded foreground objects with shadows, a fractal (1/f) texture over everything, soft
// optics (edges a pixel wide), vignetting and film grain. Large areas are smooth and corners are
// unevenly spread, unlike MakeCornerRichPicture; even seeds give a harbour (water), odd seeds a
// field (ground). Deterministic on every platform. Empty for a non-positive size.
OKAVision::GrayImage MakePhotoLikePicture(int width, int height, std::uint32_t seed);

// MakePhotoLikePicture (size x size) as an RGB texture with equal channels: a photographic
// print for the faces of CAD test solids.
OKAVision::RGBImage MakePhotoLikeTexture(int size, std::uint32_t seed);

// A fractal value-noise field in about -1 .. 1: `octaves` layers of smoothly interpolated
// lattice noise, the first with cells `cell` pixels wide, each next one half the cell and
// `persistence` times the amplitude. Deterministic for a seed.
class FractalNoise {
 public:
  FractalNoise(std::uint32_t seed, double cell, int octaves, double persistence = 0.5);
  double operator()(double x, double y) const;

 private:
  double lattice(int octave, int i, int j) const;

  std::uint32_t mSeed;
  double mCell;
  int mOctaves;
  double mPersistence;
  double mNorm;
};

}  // namespace okaapi_test
