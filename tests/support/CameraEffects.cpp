/*
 * Turns a float light image into an 8-bit camera frame. ApplyCameraEffects checks the effects,
 * works on a private copy and draws highlights and bars. It then smears along the motion field,
 * applies the tone curve and blurs with BlurFloatImage. Last it adds seeded sensor noise while
 * rounding to bytes, and can round-trip through JPEG. TypicalCameraEffects and Drifted build
 * CameraEffects values for it. JpegRoundTrip is also called directly, as in
 * CADTrackingScene::render. The noise depends only on the seed and the frame index, so a frame can
 * be reproduced exactly.
 */
#include "support/CameraEffects.h"

#include <algorithm>
#include <cmath>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/ImageCodec.h"
#include "support/BilinearSample.h"
#include "support/RoundedByte.h"
#include "support/ScaledRowSums.h"
#include "support/SensorNoiseRows.h"
#include "support/SeededRandom.h"

namespace okaapi_test {

using OKAVision::GrayImage;
using OKAVision::Image;
using OKAVision::PixelGrayF;

namespace {

constexpr double kTwoPi = 6.283185307179586;

bool Finite(double v) { return std::isfinite(v); }

// Positivity is written as !(x > 0), so NaN fails as well. Highlight strength, gain, offset and
// contrast only have to be finite and may be negative.
bool ValidEffects(const CameraEffects& e) {
  for (const SpecularHighlight& h : e.highlights) {
    if (!Finite(h.centre.x()) || !Finite(h.centre.y()) || !(h.radius > 0.0) ||
        !Finite(h.radius) || !Finite(h.strength)) {
      return false;
    }
  }
  for (const OccludingBar& b : e.bars) {
    if (!b.from.allFinite() || !b.to.allFinite() || !(b.thickness > 0.0) ||
        !Finite(b.thickness) || !Finite(b.grey)) {
      return false;
    }
  }
  return Finite(e.exposure) && e.exposure >= 0.0 && Finite(e.gain) && Finite(e.offset) &&
         Finite(e.contrast) && Finite(e.gamma) && e.gamma > 0.0 && Finite(e.defocusSigma) &&
         e.defocusSigma >= 0.0 && Finite(e.readNoise) && e.readNoise >= 0.0 &&
         Finite(e.shotNoise) && e.shotNoise >= 0.0 && e.jpegQuality >= 0 && e.jpegQuality <= 100;
}

void AddHighlight(Image<PixelGrayF>& light, const SpecularHighlight& h) {
  // The spot is evaluated only within 4 sigma of its centre, clipped to the image. Beyond that,
  // exp(-8) leaves about 0.05 grey levels of a strength of 150.
  const int reach = static_cast<int>(std::ceil(4.0 * h.radius));
  const int x0 = std::max(0, static_cast<int>(h.centre.x()) - reach);
  const int x1 = std::min(light.width() - 1, static_cast<int>(h.centre.x()) + reach);
  const int y0 = std::max(0, static_cast<int>(h.centre.y()) - reach);
  const int y1 = std::min(light.height() - 1, static_cast<int>(h.centre.y()) + reach);
  const double k = -0.5 / (h.radius * h.radius);
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const double r2 = (x - h.centre.x()) * (x - h.centre.x()) +
                        (y - h.centre.y()) * (y - h.centre.y());
      light.at(x, y)[0] += static_cast<float>(h.strength * std::exp(k * r2));
    }
  }
}

// The bar covers a pixel by how far the pixel centre lies inside its edges (one pixel ramp).
void DrawBar(Image<PixelGrayF>& light, const OccludingBar& bar) {
  const Eigen::Vector2d axis = bar.to - bar.from;
  // The floor stops a zero-length bar from dividing by zero. Then t is 0 and the bar becomes a
  // round dot whose radius is half the thickness.
  const double length2 = std::max(axis.squaredNorm(), 1e-12);
  const double half = 0.5 * bar.thickness;
  for (int y = 0; y < light.height(); ++y) {
    for (int x = 0; x < light.width(); ++x) {
      const Eigen::Vector2d p(x, y);
      // Clamping t to the segment measures the distance to its nearest point, which gives the bar
      // round ends.
      const double t = std::clamp((p - bar.from).dot(axis) / length2, 0.0, 1.0);
      const double distance = (p - (bar.from + t * axis)).norm();
      // With thickness 12, distances up to 5.5 are fully covered, 6 gives 0.5, and 6.5 or more
      // leaves the pixel unchanged.
      const double cover = std::clamp(half + 0.5 - distance, 0.0, 1.0);
      if (cover > 0.0) {
        float& v = light.at(x, y)[0];
        v = static_cast<float>((1.0 - cover) * v + cover * bar.grey);
      }
    }
  }
}

Image<PixelGrayF> MotionBlur(const Image<PixelGrayF>& light,
                             const std::vector<Eigen::Vector2f>& motion, double exposure) {
  Image<PixelGrayF> out;
  out.allocate(light.width(), light.height());
  std::size_t k = 0;
  for (int y = 0; y < light.height(); ++y) {
    for (int x = 0; x < light.width(); ++x, ++k) {
      // Motion is indexed row-major by k. About two samples are taken per pixel of smear, at most
      // 64. A 3-pixel smear along x takes 7 samples at offsets -1.29 to +1.29 pixels, centred so
      // the true pose stays at the middle of the blur.
      const Eigen::Vector2d smear = exposure * motion[k].cast<double>();
      const int steps = std::min(64, 1 + static_cast<int>(std::ceil(2.0 * smear.norm())));
      // Only a zero smear keeps steps at 1; such a pixel is copied without resampling.
      if (steps == 1) {
        out.at(x, y)[0] = light.at(x, y)[0];
        continue;
      }
      double sum = 0.0;
      for (int i = 0; i < steps; ++i) {
        const double s = (i + 0.5) / steps - 0.5;
        sum += BilinearSample(light, x + s * smear.x(), y + s * smear.y());
      }
      out.at(x, y)[0] = static_cast<float>(sum / steps);
    }
  }
  return out;
}

double Tone(double v, const CameraEffects& e) {
  // Contrast pivots at 128, so that level stays fixed. Gamma is skipped for v <= 0, where the
  // power would be undefined or zero. Gamma 2 lifts 64 to about 127.7.
  v = e.gain * v + e.offset;
  v = 128.0 + e.contrast * (v - 128.0);
  if (e.gamma != 1.0 && v > 0.0) v = 255.0 * std::pow(v / 255.0, 1.0 / e.gamma);
  return v;
}

}  // namespace

void BlurFloatImage(Image<PixelGrayF>& image, double sigma) {
  if (!(sigma > 0.0) || image.empty()) return;
  // The kernel reaches 3 sigma and at least one pixel; sigma 0.6 gives radius 2 and 5 taps.
  const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
  const std::size_t span = static_cast<std::size_t>(2 * radius + 1);
  std::vector<double> taps(span);
  double sum = 0.0;
  for (int i = -radius; i <= radius; ++i) {
    taps[static_cast<std::size_t>(i + radius)] = std::exp(-0.5 * i * i / (sigma * sigma));
    sum += taps[static_cast<std::size_t>(i + radius)];
  }
  // Normalised to sum 1, so a flat image stays flat.
  for (double& t : taps) t /= sum;
  const int w = image.width();
  const int h = image.height();
  const std::size_t width = static_cast<std::size_t>(w);
  // Every output is 0 + taps[0] s[-radius] + ... + taps[2 radius] s[radius] in this order, the
  // samples s clamped to the image; each tap is added over a whole row at a time
  // (AddScaledRow), which keeps the order of each sum. The row pass runs ahead of the
  // column pass into a ring of the last `span` blurred rows, so that a row is read before it
  // is overwritten.
  std::vector<double> padded(width + 2 * static_cast<std::size_t>(radius));
  std::vector<double> sums(width);
  std::vector<float> ring(span * width);
  const auto blurRow = [&](int y) {
    const PixelGrayF* row = image.row(y);
    for (std::size_t p = 0; p < padded.size(); ++p) {
      // The clamped index repeats each edge pixel `radius` times beyond its side.
      padded[p] = row[std::clamp(static_cast<int>(p) - radius, 0, w - 1)][0];
    }
    std::fill(sums.begin(), sums.end(), 0.0);
    for (std::size_t k = 0; k < span; ++k) {
      AddScaledRow(sums.data(), padded.data() + k, taps[k], width);
    }
    float* out = ring.data() + static_cast<std::size_t>(y) % span * width;
    for (std::size_t x = 0; x < width; ++x) out[x] = static_cast<float>(sums[x]);
  };
  int rowsDone = 0;
  for (int y = 0; y < h; ++y) {
    // Output row y needs blurred rows y - radius to y + radius. Row y + radius goes into ring slot
    // (y + radius) % span and so replaces row y - radius - 1, which no output row from here on
    // reads.
    for (; rowsDone < h && rowsDone <= y + radius; ++rowsDone) blurRow(rowsDone);
    std::fill(sums.begin(), sums.end(), 0.0);
    for (std::size_t k = 0; k < span; ++k) {
      // Rows beyond the image clamp to the first or last row, which are still in the ring because
      // at most span distinct rows are read.
      const std::size_t from =
          static_cast<std::size_t>(std::clamp(y + static_cast<int>(k) - radius, 0, h - 1));
      AddScaledRow(sums.data(), ring.data() + from % span * width, taps[k], width);
    }
    PixelGrayF* row = image.row(y);
    for (std::size_t x = 0; x < width; ++x) row[x][0] = static_cast<float>(sums[x]);
  }
}

CameraEffects TypicalCameraEffects(std::uint32_t seed) {
  CameraEffects effects;
  // All other fields keep their defaults: unit gain, contrast and gamma, zero offset, and no
  // highlights or bars.
  effects.exposure = 0.5;
  effects.defocusSigma = 0.6;
  effects.readNoise = 2.0;
  effects.shotNoise = 0.08;
  effects.jpegQuality = 80;
  effects.seed = seed;
  return effects;
}

CameraEffects Drifted(const CameraEffects& base, const PhotometricDrift& drift, int frameIndex) {
  // Re-seeding with drift.seed on every call makes each wave() draw the same phases whatever the
  // frame index, so the curves are continuous across frames. The call order (gain, contrast,
  // gamma) decides which phases each one gets.
  SeededRandom random(drift.seed);
  // A period of at least one frame keeps t finite.
  const double period = std::max(1.0, drift.periodFrames);
  auto wave = [&]() {
    const double p1 = random.uniform(0.0, kTwoPi);
    const double p2 = random.uniform(0.0, kTwoPi);
    const double t = frameIndex / period * kTwoPi;
    return 0.6 * std::sin(t + p1) + 0.4 * std::sin(2.618 * t + p2);  // within -1 .. 1
  };
  CameraEffects effects = base;
  effects.gain = base.gain * (1.0 + drift.gainAmplitude * wave());
  effects.contrast = base.contrast * (1.0 + drift.contrastAmplitude * wave());
  // The 0.05 floor keeps gamma above zero, as ValidEffects requires, even with a large amplitude.
  effects.gamma = std::max(0.05, base.gamma + drift.gammaAmplitude * wave());
  return effects;
}

GrayImage JpegRoundTrip(const GrayImage& frame, int quality) {
  if (frame.empty()) return frame;
  // The encoder reads one pixel pointer with the width and height, so it is given a clone. On any
  // codec failure that clone is returned unchanged.
  const GrayImage contiguous = frame.clone();
  const std::vector<OKAVision::uint8> bytes = OKAVision::ImageCodec::EncodeJpegToMemory(
      contiguous.width(), contiguous.height(), 1, &contiguous.at(0, 0)[0], quality);
  if (bytes.empty()) return contiguous;
  const OKAVision::ImageCodec::DecodedPixels decoded =
      OKAVision::ImageCodec::DecodeMemory(bytes.data(), bytes.size(), 1);
  // A decode that yields no pixels or a different size counts as a failure.
  if (decoded.pixels == nullptr || decoded.width != contiguous.width() ||
      decoded.height != contiguous.height()) {
    return contiguous;
  }
  GrayImage out;
  out.allocate(decoded.width, decoded.height);
  for (int y = 0; y < decoded.height; ++y) {
    for (int x = 0; x < decoded.width; ++x) {
      // The decoded pixels are one channel, as requested, packed row by row.
      out.at(x, y)[0] = decoded.pixels.get()[static_cast<std::size_t>(y) * decoded.width + x];
    }
  }
  return out;
}

GrayImage ApplyCameraEffects(Image<PixelGrayF> light, const std::vector<Eigen::Vector2f>& motion,
                             const CameraEffects& effects, std::uint32_t frameIndex) {
  OKA_PROFILE_BLOCK("okaapi_test::ApplyCameraEffects");
  // Bad input is rejected before any work, and an empty frame signals it.
  if (light.empty() || !ValidEffects(effects)) return GrayImage();
  const std::size_t pixels = static_cast<std::size_t>(light.width()) * light.height();
  // The motion field must be empty or hold exactly one vector per pixel.
  if (!motion.empty() && motion.size() != pixels) return GrayImage();
  light = light.clone();  // never write through to a caller's view
  for (const SpecularHighlight& h : effects.highlights) AddHighlight(light, h);
  for (const OccludingBar& bar : effects.bars) DrawBar(light, bar);
  // Blur needs both a motion field and an open shutter; a still frame skips it even when exposure
  // is set.
  if (!motion.empty() && effects.exposure > 0.0) light = MotionBlur(light, motion, effects.exposure);
  for (int y = 0; y < light.height(); ++y) {
    for (int x = 0; x < light.width(); ++x) {
      float& v = light.at(x, y)[0];
      v = static_cast<float>(Tone(v, effects));
    }
  }
  BlurFloatImage(light, effects.defocusSigma);

  // The effect seed is mixed with the frame index in unsigned arithmetic that wraps, so
  // consecutive frames get different noise and each frame repeats exactly.
  SeededRandom random(effects.seed * 2654435761u + frameIndex);
  const bool noisy = effects.readNoise > 0.0 || effects.shotNoise > 0.0;
  const double read2 = effects.readNoise * effects.readNoise;
  GrayImage frame;
  frame.allocate(light.width(), light.height());
  double noise[2] = {0.0, 0.0};
  int pending = 0;  // normals left in `noise`, drawn in pairs, the second one first
  std::vector<double> rowNoise(static_cast<std::size_t>(light.width()));
  for (int y = 0; y < light.height(); ++y) {
    OKAVision::uint8* out = &frame.at(0, y)[0];
    // Without noise no numbers are drawn and each value is only rounded.
    if (!noisy) {
      for (int x = 0; x < light.width(); ++x) out[x] = RoundedByte(light.at(x, y)[0]);
      continue;
    }
    // pending carries over between rows, so the normals form one unbroken stream whatever the
    // width. With width 3, the first row takes pair 1's second value, pair 1's first, then pair
    // 2's second.
    for (double& normal : rowNoise) {
      if (pending == 0) {
        random.normalPair(noise[0], noise[1]);
        pending = 2;
      }
      normal = noise[--pending];
    }
    // The squared read noise is computed once for all rows, and this call writes the row's bytes
    // straight into the frame.
    AddSensorNoiseRow(light.row(y), rowNoise.data(), light.width(), read2, effects.shotNoise, out);
  }
  // JPEG comes last, so compression acts on the noisy, rounded frame.
  if (effects.jpegQuality > 0) frame = JpegRoundTrip(frame, effects.jpegQuality);
  return frame;
}

}  // namespace okaapi_test
