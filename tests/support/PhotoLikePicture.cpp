/*
 * Paints a procedural grey photograph on a float canvas in fixed layers: sky, hill ridge,
 * buildings, poles, then water or ground, then shaded objects, an overall texture, blur,
 * vignetting and grain before rounding to 8 bits. Every random choice comes from one SeededRandom
 * drawn in a fixed order, and each noise layer gets its own FractalNoise seeded from the picture
 * seed plus a distinct offset. Changing the number or order of draws in any layer therefore
 * changes every later layer. FractalNoise hashes integer lattice points per octave and blends them
 * with a smoothstep curve.
 */
#include "support/PhotoLikePicture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/CameraEffects.h"
#include "support/SeededRandom.h"

namespace okaapi_test {

namespace {

// A float canvas the picture is painted on before it is rounded to 8 bits.
class Canvas {
 public:
  Canvas(int width, int height) { mImage.allocate(width, height); }
  int width() const { return mImage.width(); }
  int height() const { return mImage.height(); }
  // Lambdas passed to fillBox may read the canvas through this, seeing values already painted by
  // earlier layers.
  float& at(int x, int y) { return mImage.at(x, y)[0]; }
  double at(int x, int y) const { return mImage.at(x, y)[0]; }

  // Paints the axis-aligned box [x0, x1) x [y0, y1), clipped, with value(x, y).
  template <typename F>
  void fillBox(double x0, double y0, double x1, double y1, F value) {
    // floor and ceil cover every pixel the box touches: x0 = 2.3, x1 = 4.1 paints columns 2 to 4;
    // negative starts clip to 0.
    const int ix0 = std::max(0, static_cast<int>(std::floor(x0)));
    const int iy0 = std::max(0, static_cast<int>(std::floor(y0)));
    const int ix1 = std::min(width(), static_cast<int>(std::ceil(x1)));
    const int iy1 = std::min(height(), static_cast<int>(std::ceil(y1)));
    for (int y = iy0; y < iy1; ++y) {
      for (int x = ix0; x < ix1; ++x) at(x, y) = static_cast<float>(value(x, y));
    }
  }

  void blur(double sigma) { BlurFloatImage(mImage, sigma); }

 private:
  OKAVision::Image<OKAVision::PixelGrayF> mImage;
};

// Smoothstep: 0 at 0, 1 at 1, with zero slope at both ends, so lattice blends show no creases at
// cell edges.
double Smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// Buildings standing on the horizon, each with a grid of windows and sometimes a pitched roof.
void PaintBuildings(Canvas& canvas, SeededRandom& random, double horizon, double scale) {
  const int count = 3 + static_cast<int>(random.below(5));
  for (int b = 0; b < count; ++b) {
    const double w = scale * random.uniform(0.06, 0.18);
    const double h = scale * random.uniform(0.08, 0.3);
    // A building may start a little left of the picture; fillBox clips it.
    const double x0 = random.uniform(-0.05, 1.0) * canvas.width();
    const double wall = random.uniform(70.0, 200.0);
    // Dividing by w keeps the grey change across the whole wall within plus or minus 25.
    const double shade = random.uniform(-25.0, 25.0) / w;
    canvas.fillBox(x0, horizon - h, x0 + w, horizon,
                   [&](int x, int) { return wall + shade * (x - x0); });
    if (random.below(2) == 0) {  // pitched roof
      const double roof = 0.35 * w;
      const double roofGrey = random.uniform(30.0, 110.0);
      for (int y = std::max(0, static_cast<int>(horizon - h - roof));
           y < std::min(canvas.height(), static_cast<int>(horizon - h)); ++y) {
        // Rows are filled upward from the eaves, each row pulled in by 0.5 * w * t on both sides,
        // so at t = 1 the row is empty.
        const double t = (horizon - h - y) / roof;  // 0 at the eaves, 1 at the ridge
        canvas.fillBox(x0 + 0.5 * w * t, y, x0 + w - 0.5 * w * t, y + 1,
                       [&](int, int) { return roofGrey; });
      }
    }
    const double pitch = scale * random.uniform(0.012, 0.025);
    const double window = pitch * random.uniform(0.4, 0.7);
    // Windows keep a 0.6-pitch margin below the wall top and stop 0.3 pitch short of the horizon
    // and right edge; each is 1.3 times as tall as wide.
    for (double wy = horizon - h + pitch * 0.6; wy + window < horizon - pitch * 0.3; wy += pitch) {
      for (double wx = x0 + pitch * 0.5; wx + window < x0 + w - pitch * 0.3; wx += pitch) {
        // One or two draws per window, so the number of windows shifts every later draw from
        // `random`.
        const double glass = random.below(4) == 0 ? random.uniform(180.0, 240.0)
                                                  : random.uniform(20.0, 70.0);
        canvas.fillBox(wx, wy, wx + window, wy + window * 1.3, [&](int, int) { return glass; });
      }
    }
  }
}

// Soft-shaded ellipses (stones, fruit, buoys) with a shadow to one side.
void PaintObjects(Canvas& canvas, SeededRandom& random, double top, double scale) {
  const int count = 4 + static_cast<int>(random.below(8));
  // One light angle for all objects, so their shading agrees.
  const double light = random.uniform(0.0, 6.283185307179586);
  for (int o = 0; o < count; ++o) {
    const double rx = scale * random.uniform(0.015, 0.09);
    const double ry = rx * random.uniform(0.5, 1.1);
    const double cx = random.uniform(0.0, 1.0) * canvas.width();
    // Centres can lie below the bottom edge, leaving those objects partly cut off.
    const double cy = random.uniform(top, canvas.height() + 0.5 * ry);
    const double base = random.uniform(40.0, 230.0);
    for (int pass = 0; pass < 2; ++pass) {  // shadow first, then the object
      // The shadow is always offset down and to the right, independent of the light angle.
      const double ox = pass == 0 ? 0.4 * rx : 0.0;
      const double oy = pass == 0 ? 0.25 * ry : 0.0;
      canvas.fillBox(cx + ox - rx, cy + oy - ry, cx + ox + rx, cy + oy + ry,
                     [&](int x, int y) -> double {
        const double u = (x - cx - ox) / rx;
        const double v = (y - cy - oy) / ry;
        const double r2 = u * u + v * v;
        // fillBox writes every pixel of the bounding box, so pixels outside the ellipse return the
        // current value unchanged.
        if (r2 > 1.0) return canvas.at(x, y);
        if (pass == 0) return canvas.at(x, y) * 0.6;
        const double facing = std::cos(light) * u + std::sin(light) * v;
        // Since |facing| is at most r and r * sqrt(1 - r2) at most 0.5, the factor stays in 0.575
        // .. 0.925; centre and rim both sit at 0.75.
        return std::clamp(base * (0.75 + 0.35 * facing * std::sqrt(1.0 - r2)), 0.0, 255.0);
      });
    }
  }
}

}  // namespace

FractalNoise::FractalNoise(std::uint32_t seed, double cell, int octaves, double persistence)
    : mSeed(seed), mCell(cell), mOctaves(octaves), mPersistence(persistence), mNorm(0.0) {
  double amplitude = 1.0;
  // With 3 octaves and persistence 0.5, the sum is 1.75, so mNorm becomes about 0.571 and the
  // result stays within -1 .. 1.
  for (int o = 0; o < octaves; ++o, amplitude *= persistence) mNorm += amplitude;
  // With no octaves mNorm stays 0 and every sample is 0.
  if (mNorm > 0.0) mNorm = 1.0 / mNorm;
}

double FractalNoise::lattice(int octave, int i, int j) const {
  // Unsigned arithmetic wraps, so negative lattice coordinates hash like any others.
  std::uint32_t h = mSeed * 0x9E3779B1u ^ static_cast<std::uint32_t>(octave) * 0x85EBCA77u;
  h ^= static_cast<std::uint32_t>(i) * 0xC2B2AE3Du;
  h = (h ^ (h >> 15)) * 0x27D4EB2Fu;
  h ^= static_cast<std::uint32_t>(j) * 0x165667B1u;
  h = (h ^ (h >> 13)) * 0x85EBCA6Bu;
  h ^= h >> 16;
  // Maps the full 32-bit range linearly onto -1 .. 1.
  return h * (2.0 / 4294967295.0) - 1.0;
}

double FractalNoise::operator()(double x, double y) const {
  double sum = 0.0;
  double amplitude = 1.0;
  double cell = mCell;
  for (int o = 0; o < mOctaves; ++o, amplitude *= mPersistence, cell *= 0.5) {
    const double gx = x / cell;
    const double gy = y / cell;
    // floor rather than truncation keeps negative coordinates in the correct cell.
    const int i = static_cast<int>(std::floor(gx));
    const int j = static_cast<int>(std::floor(gy));
    const double fx = Smooth(gx - i);
    const double fy = Smooth(gy - j);
    const double top = (1 - fx) * lattice(o, i, j) + fx * lattice(o, i + 1, j);
    const double bottom = (1 - fx) * lattice(o, i, j + 1) + fx * lattice(o, i + 1, j + 1);
    sum += amplitude * ((1 - fy) * top + fy * bottom);
  }
  return sum * mNorm;
}

OKAVision::GrayImage MakePhotoLikePicture(int width, int height, std::uint32_t seed) {
  if (width <= 0 || height <= 0) return OKAVision::GrayImage();
  SeededRandom random(seed);
  // Seed parity alone chooses harbour or field.
  const bool harbour = seed % 2 == 0;
  // Sizes are fractions of the longer side, so proportions hold for any aspect ratio.
  const double scale = std::max(width, height);
  Canvas canvas(width, height);
  const double horizon = height * random.uniform(0.35, 0.55);

  // Sky: brighter towards the horizon, soft clouds.
  const FractalNoise clouds(seed + 1, 0.35 * scale, 5, 0.55);
  const double skyTop = random.uniform(120.0, 170.0);
  const double skyLow = random.uniform(190.0, 235.0);
  canvas.fillBox(0, 0, width, horizon, [&](int x, int y) {
    const double t = y / horizon;
    // Only cloud noise above -0.1 brightens the sky; elsewhere the plain gradient shows.
    const double cloud = std::max(0.0, clouds(x, y) + 0.1);
    return skyTop + (skyLow - skyTop) * t + 90.0 * cloud;
  });

  // Hills whose ridge wanders above the horizon, with a coarse texture.
  const FractalNoise ridge(seed + 2, 0.3 * scale, 4, 0.5);
  const FractalNoise hillTexture(seed + 3, 0.05 * scale, 4, 0.6);
  const double hillGrey = random.uniform(70.0, 130.0);
  for (int x = 0; x < width; ++x) {
    // Where the ridge noise is below -0.75 the top falls under the horizon and that column gets no
    // hill.
    const double top = horizon - height * (0.06 + 0.08 * ridge(x, 0.0));
    canvas.fillBox(x, top, x + 1, horizon,
                   [&](int px, int py) { return hillGrey + 35.0 * hillTexture(px, py); });
  }
  PaintBuildings(canvas, random, horizon, scale);

  // Masts and poles.
  const int poles = static_cast<int>(random.below(6));
  for (int p = 0; p < poles; ++p) {
    const double x = random.uniform(0.0, width);
    const double w = random.uniform(1.0, 3.0);
    const double top = horizon - scale * random.uniform(0.1, 0.3);
    const double grey = random.uniform(20.0, 60.0);
    canvas.fillBox(x, top, x + w, horizon + 2, [&](int, int) { return grey; });
  }

  if (harbour) {
    // Water: the scene above mirrored and darkened, broken by horizontal ripples.
    const FractalNoise ripples(seed + 4, 0.03 * scale, 3, 0.5);
    canvas.fillBox(0, horizon, width, height, [&](int x, int y) {
      const double depth = y - horizon;
      // The sideways wobble grows with depth, up to 1 + 4 * (height - horizon) / height times its
      // size at the horizon.
      const double wobble = 6.0 * ripples(x * 0.15, y * 2.0) * (1.0 + depth / height * 4.0);
      const int mx = std::clamp(static_cast<int>(x + wobble), 0, width - 1);
      // This row is always above the horizon (row 0 once depth exceeds it), so the reflection
      // reads only scene painted before this fill, never new water.
      const int my = std::clamp(static_cast<int>(horizon - depth - 1), 0, height - 1);
      return 0.55 * canvas.at(mx, my) + 30.0 + 25.0 * ripples(x * 0.3, y * 3.0);
    });
  } else {
    // Ground: a field of fine texture growing coarser towards the viewer.
    const FractalNoise ground(seed + 5, 0.08 * scale, 6, 0.65);
    const double soil = random.uniform(80.0, 150.0);
    canvas.fillBox(0, horizon, width, height, [&](int x, int y) {
      // Runs from 0 at the horizon to just under 1 at the bottom.
      const double near = (y - horizon) / (height - horizon + 1.0);
      // Dividing by 0.3 + near makes the texture about 3.3 times finer at the horizon and about
      // 1.3 times coarser at the bottom.
      return soil + (50.0 + 30.0 * near) * ground(x / (0.3 + near), y / (0.3 + near));
    });
  }
  PaintObjects(canvas, random, horizon, scale);

  // A faint 1/f texture over everything, soft optics, vignetting and film grain.
  const FractalNoise texture(seed + 6, 0.2 * scale, 7, 0.6);
  for (int y = 0; y < height; ++y) {
    // Added before the blur, so this texture is softened with everything else.
    for (int x = 0; x < width; ++x) canvas.at(x, y) += 12.0 * texture(x, y);
  }
  // Blurs before vignetting and grain, so the grain stays sharp.
  canvas.blur(0.7);
  OKAVision::GrayImage picture;
  picture.allocate(width, height);
  const double cx = 0.5 * width;
  const double cy = 0.5 * height;
  // reach is the squared half-diagonal, so r2 is 1 at the corners, which end up 25% darker.
  const double reach = cx * cx + cy * cy;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double r2 = ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / reach;
      // One grain draw per pixel, after every other draw from `random`.
      const double v = canvas.at(x, y) * (1.0 - 0.25 * r2) + random.uniform(-2.5, 2.5);
      picture.at(x, y)[0] = static_cast<OKAVision::uint8>(std::clamp(std::lround(v), 0L, 255L));
    }
  }
  return picture;
}

OKAVision::RGBImage MakePhotoLikeTexture(int size, std::uint32_t seed) {
  const OKAVision::GrayImage grey = MakePhotoLikePicture(size, size, seed);
  OKAVision::RGBImage rgb;
  // A non-positive size gives an empty grey picture and so an empty RGB texture.
  if (grey.empty()) return rgb;
  rgb.allocate(size, size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const auto g = grey.at(x, y)[0];
      rgb.at(x, y) = OKAVision::PixelRGB8{{g, g, g}};
    }
  }
  return rgb;
}

}  // namespace okaapi_test
