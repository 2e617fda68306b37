/*
 * Tests the synthetic camera pipeline that turns a float light image into an 8-bit frame. It
 * covers rounding and clamping, signal-dependent noise that repeats per frame index, the tone
 * curve, highlights and bars, motion blur, Gaussian blur, JPEG artefacts, input validation and
 * photometric drift. Small helpers build flat and edge images and measure mean and spread. The
 * blur, its AVX2 row sums and the byte rounding are checked bit for bit against plain reference
 * code, with SIMD switched on and off.
 */
#include "support/CameraEffects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"
#include "support/ImageTestUtils.h"
#include "support/RoundedByte.h"
#include "support/ScaledRowSums.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;
using OKAVision::Image;
using OKAVision::PixelGrayF;

// A width x height float image with every pixel set to value.
Image<PixelGrayF> Flat(int width, int height, float value) {
  return Image<PixelGrayF>(width, height, PixelGrayF{{value}});
}

// Left half dark, right half light: a vertical edge between x = 31 and x = 32.
Image<PixelGrayF> VerticalEdge() {
  Image<PixelGrayF> light = Flat(64, 48, 40.0f);
  for (int y = 0; y < 48; ++y) {
    for (int x = 32; x < 64; ++x) light.at(x, y)[0] = 200.0f;
  }
  return light;
}

// Mean grey over all pixels of the frame.
double Mean(const GrayImage& frame) {
  double sum = 0.0;
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) sum += frame.at(x, y)[0];
  }
  return sum / (frame.width() * frame.height());
}

// Population standard deviation: it divides by the pixel count, not by count - 1.
double StandardDeviation(const GrayImage& frame) {
  const double mean = Mean(frame);
  double sum = 0.0;
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) sum += std::pow(frame.at(x, y)[0] - mean, 2);
  }
  return std::sqrt(sum / (frame.width() * frame.height()));
}

// The default effects only round and clamp. 99.6 gives 100, -20 clamps to 0 and 300 to 255, and
// both sides of the edge keep their exact values.
TEST(CameraEffects, DefaultsOnlyRoundTheLight) {
  Image<PixelGrayF> light = VerticalEdge();
  light.at(3, 4)[0] = 99.6f;
  light.at(5, 4)[0] = -20.0f;
  light.at(6, 4)[0] = 300.0f;
  const GrayImage frame = ApplyCameraEffects(light, {}, CameraEffects());
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(frame.at(3, 4)[0], 100);
  EXPECT_EQ(frame.at(5, 4)[0], 0);
  EXPECT_EQ(frame.at(6, 4)[0], 255);
  EXPECT_EQ(frame.at(31, 10)[0], 40);
  EXPECT_EQ(frame.at(32, 10)[0], 200);
}

// Sensor noise follows sigma^2 = read^2 + shot * v, differs between frames and repeats for the
// same frame index.
TEST(CameraEffects, NoiseGrowsWithTheSignal) {
  CameraEffects effects;
  effects.readNoise = 2.0;
  effects.shotNoise = 0.1;
  for (const float level : {20.0f, 180.0f}) {
    const GrayImage frame = ApplyCameraEffects(Flat(200, 150, level), {}, effects, 3);
    // sigma = sqrt(2^2 + 0.1 * level), about 2.45 at level 20 and 4.69 at 180, checked within 6 %.
    // The mean must stay within 0.1 of the level.
    const double expected = std::sqrt(4.0 + 0.1 * level);
    EXPECT_NEAR(StandardDeviation(frame), expected, 0.06 * expected) << level;
    EXPECT_NEAR(Mean(frame), level, 0.1);
  }
  // The same frame index 1 twice gives identical pixels; index 2 gives different noise.
  const GrayImage a = ApplyCameraEffects(Flat(40, 30, 100.0f), {}, effects, 1);
  const GrayImage b = ApplyCameraEffects(Flat(40, 30, 100.0f), {}, effects, 1);
  const GrayImage c = ApplyCameraEffects(Flat(40, 30, 100.0f), {}, effects, 2);
  EXPECT_TRUE(SamePixels(a, b));
  EXPECT_FALSE(SamePixels(a, c));
}

TEST(CameraEffects, ToneCurveAppliesGainOffsetContrastAndGamma) {
  CameraEffects effects;
  effects.gain = 1.2;
  effects.offset = -10.0;
  effects.contrast = 1.5;
  effects.gamma = 2.0;
  const GrayImage frame = ApplyCameraEffects(Flat(8, 8, 100.0f), {}, effects);
  // Gain and offset come first, then contrast about 128: 128 + 1.5 * (120 - 10 - 128) = 101. Gamma
  // 2 then gives 255 * sqrt(101 / 255), about 160.48, which rounds to 160.
  const double toned = 128.0 + 1.5 * (1.2 * 100.0 - 10.0 - 128.0);
  EXPECT_EQ(frame.at(4, 4)[0], std::lround(255.0 * std::sqrt(toned / 255.0)));
}

TEST(CameraEffects, HighlightAndBarChangeOnlyTheirPlace) {
  CameraEffects effects;
  effects.highlights.push_back({Eigen::Vector2d(20, 20), 4.0, 100.0});
  effects.bars.push_back({Eigen::Vector2d(0, 40), Eigen::Vector2d(63, 40), 6.0, 10.0});
  const GrayImage frame = ApplyCameraEffects(Flat(64, 48, 60.0f), {}, effects);
  // The highlight adds its full 100 at its centre and 100 * exp(-0.5) four pixels away, so its
  // second field acts as a Gaussian sigma. (50, 20) lies far enough away to stay at 60.
  EXPECT_EQ(frame.at(20, 20)[0], 160);
  EXPECT_EQ(frame.at(24, 20)[0], std::lround(60.0 + 100.0 * std::exp(-0.5)));
  EXPECT_EQ(frame.at(50, 20)[0], 60);
  // The bar of width 6 along y = 40 sets rows 38 to 42 to 10; rows 35 and 45 lie outside it.
  for (int y = 38; y <= 42; ++y) EXPECT_EQ(frame.at(30, y)[0], 10) << y;
  EXPECT_EQ(frame.at(30, 45)[0], 60);
  EXPECT_EQ(frame.at(30, 35)[0], 60);
}

// Motion blur smears along the motion only: a horizontal motion of 12 px with the shutter open
// half the interval spreads a vertical edge over 6 px, a vertical motion leaves it sharp.
TEST(CameraEffects, MotionBlurRunsAlongTheImageMotion) {
  CameraEffects effects;
  // Half-interval exposure turns 12 pixels of motion into a 6-pixel smear of the edge between x =
  // 31 and x = 32.
  effects.exposure = 0.5;
  const std::size_t count = 64 * 48;
  const GrayImage across = ApplyCameraEffects(
      VerticalEdge(), std::vector<Eigen::Vector2f>(count, Eigen::Vector2f(12.0f, 0.0f)), effects);
  const GrayImage along = ApplyCameraEffects(
      VerticalEdge(), std::vector<Eigen::Vector2f>(count, Eigen::Vector2f(0.0f, 12.0f)), effects);
  ASSERT_FALSE(across.empty());
  // Columns 27 and 36 lie outside the smear. At 30 and 33 the expected values, 80 and 160, are the
  // ramp's share of the 160 step, checked within 12.
  EXPECT_EQ(across.at(27, 20)[0], 40);
  EXPECT_EQ(across.at(36, 20)[0], 200);
  EXPECT_NEAR(across.at(30, 20)[0], 40 + 160 * 1.5 / 6.0, 12.0);
  EXPECT_NEAR(across.at(33, 20)[0], 40 + 160 * 4.5 / 6.0, 12.0);
  // Vertical motion along a vertical edge leaves both sides unchanged.
  EXPECT_EQ(along.at(31, 20)[0], 40);
  EXPECT_EQ(along.at(32, 20)[0], 200);
}

// One tap of the blur by its formula.
double PlainTap(int offset, double sigma, int radius) {
  double sum = 0.0;
  for (int i = -radius; i <= radius; ++i) sum += std::exp(-0.5 * i * i / (sigma * sigma));
  return std::exp(-0.5 * offset * offset / (sigma * sigma)) / sum;
}

Image<PixelGrayF> PlainBlur(const Image<PixelGrayF>& light, double sigma) {
  // radius = ceil(3 sigma), at least 1: sigma 0.2 gives 1, 1.7 gives 6 and 2.5 gives 8.
  const int radius = std::max(1, static_cast<int>(std::ceil(3.0 * sigma)));
  const int w = light.width();
  const int h = light.height();
  Image<PixelGrayF> rows(w, h, PixelGrayF{{0.0f}});
  Image<PixelGrayF> out(w, h, PixelGrayF{{0.0f}});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double value = 0.0;
      // Taps are summed from -radius upward, with samples clamped to the border. The order matters
      // because the comparison is exact and a floating-point sum depends on its order.
      for (int k = -radius; k <= radius; ++k) {
        value += PlainTap(k, sigma, radius) *
                 static_cast<double>(light.at(std::clamp(x + k, 0, w - 1), y)[0]);
      }
      rows.at(x, y)[0] = static_cast<float>(value);
    }
  }
  // The vertical pass reads the horizontal pass's float results, so the rounding to float between
  // passes is part of the reference.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double value = 0.0;
      for (int k = -radius; k <= radius; ++k) {
        value += PlainTap(k, sigma, radius) *
                 static_cast<double>(rows.at(x, std::clamp(y + k, 0, h - 1))[0]);
      }
      out.at(x, y)[0] = static_cast<float>(value);
    }
  }
  return out;
}

void ExpectBlurMatchesThePlainFormula() {
  struct Case {
    int width;
    int height;
    double sigma;
  };
  // 1 x 9 and 5 x 2 are smaller than their kernels, so most taps read clamped border samples.
  const Case cases[] = {{37, 29, 0.6}, {64, 48, 1.7}, {1, 9, 0.6}, {5, 2, 2.5}, {23, 31, 0.2}};
  std::uint32_t state = 12345u;
  for (const Case& c : cases) {
    // The image is 6 wider and 4 taller than the region cut from it at (3, 2), so the region's
    // rows are spaced by the larger width.
    Image<PixelGrayF> light(c.width + 6, c.height + 4, PixelGrayF{{0.0f}});
    for (int y = 0; y < light.height(); ++y) {
      for (int x = 0; x < light.width(); ++x) {
        // A linear congruential generator; its top 24 bits scaled by 255 / 2^24 give values in [0,
        // 255).
        state = state * 1664525u + 1013904223u;
        light.at(x, y)[0] = static_cast<float>(state >> 8) * (255.0f / 16777216.0f);
      }
    }
    // A region view: rows further apart than its width.
    const Image<PixelGrayF> before = light.clone();
    Image<PixelGrayF> region =
        light.getROI(OKAVision::Point2i{3, 2}, OKAVision::Size2i{c.width, c.height});
    // The reference is computed on a copy before the in-place blur changes the region.
    const Image<PixelGrayF> expected = PlainBlur(region.clone(), c.sigma);
    BlurFloatImage(region, c.sigma);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        ASSERT_EQ(expected.at(x, y)[0], region.at(x, y)[0])
            << c.width << "x" << c.height << " sigma " << c.sigma << " at " << x << "," << y;
      }
    }
    // Around the region nothing changes.
    for (int y = 0; y < light.height(); ++y) {
      for (int x = 0; x < light.width(); ++x) {
        if (x >= 3 && x < 3 + c.width && y >= 2 && y < 2 + c.height) continue;
        ASSERT_EQ(before.at(x, y)[0], light.at(x, y)[0]) << x << "," << y;
      }
    }
  }
}

// The blur gives, bit for bit, the plain formula: each pass a sum over the taps from the
// lowest offset up, the samples clamped to the image, on images narrower and shorter than the
// kernel too, and on a region view of a larger image.
TEST(CameraEffects, BlurMatchesThePlainFormulaWithAndWithoutSimd) {
  for (const bool simd : {true, false}) {
    // Each setting must produce the same bits as the reference.
    ScopedSimd setting(simd);
    SCOPED_TRACE(simd ? "SIMD" : "plain");
    ExpectBlurMatchesThePlainFormula();
  }
}

// The AVX2 row sums give the plain ones bit for bit, from double and from float rows, for
// lengths with and without a tail.
TEST(CameraEffects, ScaledRowSumsAvx2MatchesPlain) {
  if (!OKAVision::CpuHasAvx2()) GTEST_SKIP() << "the CPU has no AVX2";
  std::uint32_t state = 31u;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return -300.0 + 600.0 * (state / 4294967296.0);
  };
  // Lengths 0, 3, 4 and 37 test an empty row, a row shorter than the four doubles of an AVX2
  // register, exactly one register, and nine registers plus one value left over.
  for (const std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{4}, std::size_t{37}}) {
    std::vector<double> doubles(count);
    std::vector<float> floats(count);
    std::vector<double> start(count);
    for (std::size_t x = 0; x < count; ++x) {
      doubles[x] = next() / 7.0;
      floats[x] = static_cast<float>(next() / 3.0);
      start[x] = next() / 11.0;
    }
    // Two accumulations into the same rows, from double and then from float inputs, with weights
    // tap and 1 - tap.
    const double tap = 0.2270270270270270;
    std::vector<double> plain = start;
    std::vector<double> avx2 = start;
    AddScaledRowPlain(plain.data(), doubles.data(), tap, count);
    AddScaledRowAvx2(avx2.data(), doubles.data(), tap, count);
    AddScaledRowPlain(plain.data(), floats.data(), 1.0 - tap, count);
    AddScaledRowAvx2(avx2.data(), floats.data(), 1.0 - tap, count);
    for (std::size_t x = 0; x < count; ++x) {
      // memcmp compares the stored bits, so even a last-bit difference or a different sign of zero
      // counts.
      ASSERT_EQ(std::memcmp(&plain[x], &avx2[x], sizeof(double)), 0) << count << " at " << x;
    }
  }
}

// The fast byte rounding is lround clamped to 0..255 for every value: at and next to every
// half and whole number of the range and beyond it, across the range, and for values that are
// not finite.
TEST(CameraEffects, RoundedByteIsTheClampedLround) {
  // 0.49999999999999994 is the largest double below 0.5. Adding 0.5 and truncating would round it
  // to 1, while lround gives 0.
  std::vector<double> values = {std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), 1e300, -1e300,
                                0.49999999999999994, -0.5, 0.0, -0.0};
  // For each half and whole number from -2.5 to 258, the test adds the value itself and the three
  // doubles just below and above it; step 0 adds the centre twice.
  for (int k = -2; k <= 258; ++k) {
    for (const double centre : {k - 0.5, static_cast<double>(k)}) {
      double below = centre;
      double above = centre;
      for (int step = 0; step < 4; ++step) {
        values.push_back(below);
        values.push_back(above);
        below = std::nextafter(below, -1e9);
        above = std::nextafter(above, 1e9);
      }
    }
  }
  std::uint32_t state = 99u;
  for (int i = 0; i < 100000; ++i) {
    state = state * 1664525u + 1013904223u;
    // 100000 pseudo-random values in [-3, 259) spread over the range.
    values.push_back(-3.0 + 262.0 * (state / 4294967296.0));
  }
  for (const double v : values) {
    // The reference value is lround clamped to 0..255, then narrowed to a byte.
    const auto expected = static_cast<OKAVision::uint8>(std::clamp(std::lround(v), 0L, 255L));
    ASSERT_EQ(expected, RoundedByte(v)) << std::hexfloat << v;
  }
}

TEST(CameraEffects, JpegLeavesSmallBlockErrors) {
  Image<PixelGrayF> light = Flat(64, 48, 0.0f);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      // A smooth sine pattern around 120, so quality 60 changes pixels without moving the mean by
      // more than 1.
      light.at(x, y)[0] = static_cast<float>(120.0 + 60.0 * std::sin(0.7 * x) * std::cos(0.5 * y));
    }
  }
  CameraEffects effects;
  effects.jpegQuality = 60;
  const GrayImage frame = ApplyCameraEffects(light, {}, effects);
  const GrayImage exact = ApplyCameraEffects(light, {}, CameraEffects());
  ASSERT_EQ(frame.width(), 64);
  ASSERT_EQ(frame.height(), 48);
  EXPECT_FALSE(SamePixels(frame, exact));
  EXPECT_NEAR(Mean(frame), Mean(exact), 1.0);
}

TEST(CameraEffects, OutOfRangeEffectsGiveAnEmptyFrame) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Each entry breaks exactly one setting: zero gamma, negative noise, NaN shot noise, negative
  // exposure or defocus, quality above 100, NaN gain, a highlight of zero radius, and a bar with a
  // NaN end.
  std::vector<CameraEffects> bad(9);
  bad[0].gamma = 0.0;
  bad[1].readNoise = -1.0;
  bad[2].shotNoise = nan;
  bad[3].exposure = -0.1;
  bad[4].defocusSigma = -1.0;
  bad[5].jpegQuality = 101;
  bad[6].gain = nan;
  bad[7].highlights.push_back({Eigen::Vector2d(1, 1), 0.0, 10.0});
  bad[8].bars.push_back({Eigen::Vector2d(nan, 1), Eigen::Vector2d(2, 2), 3.0, 0.0});
  for (std::size_t i = 0; i < bad.size(); ++i) {
    EXPECT_TRUE(ApplyCameraEffects(Flat(8, 8, 50.0f), {}, bad[i]).empty()) << i;
  }
  // An empty light image also gives an empty frame, and so does a motion field of 3 vectors for 64
  // pixels. An empty motion field, as in the other tests, means no motion.
  EXPECT_TRUE(ApplyCameraEffects(Image<PixelGrayF>(), {}, CameraEffects()).empty());
  EXPECT_TRUE(ApplyCameraEffects(Flat(8, 8, 50.0f), std::vector<Eigen::Vector2f>(3),
                                 CameraEffects())
                  .empty());
}

// The drift stays within its amplitudes, changes slowly and is the base without amplitudes.
TEST(CameraEffects, PhotometricDriftIsBoundedAndSmooth) {
  CameraEffects base;
  base.gain = 1.1;
  base.gamma = 1.2;
  PhotometricDrift drift;
  drift.gainAmplitude = 0.3;
  drift.contrastAmplitude = 0.2;
  drift.gammaAmplitude = 0.4;
  double lowGain = 10.0;
  double highGain = 0.0;
  CameraEffects previous = Drifted(base, drift, 0);
  for (int frame = 1; frame < 300; ++frame) {
    const CameraEffects e = Drifted(base, drift, frame);
    // Gain stays within 30 % of the base gain, contrast within 0.2 of 1 and gamma within 0.4 of
    // the base 1.2. Gain also moves by less than 0.05 between frames.
    EXPECT_LE(std::abs(e.gain / base.gain - 1.0), 0.3 + 1e-12);
    EXPECT_LE(std::abs(e.contrast - 1.0), 0.2 + 1e-12);
    EXPECT_LE(std::abs(e.gamma - 1.2), 0.4 + 1e-12);
    EXPECT_LT(std::abs(e.gain - previous.gain), 0.05);
    lowGain = std::min(lowGain, e.gain);
    highGain = std::max(highGain, e.gain);
    previous = e;
  }
  // Over 300 frames the gain must actually wander by more than 0.3.
  EXPECT_GT(highGain - lowGain, 0.3);
  // Without amplitudes, the drifted effects equal the base exactly at any frame.
  const CameraEffects still = Drifted(base, PhotometricDrift(), 17);
  EXPECT_EQ(still.gain, base.gain);
  EXPECT_EQ(still.gamma, base.gamma);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
