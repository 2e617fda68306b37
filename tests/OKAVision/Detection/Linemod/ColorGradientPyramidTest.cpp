/*
 * Tests the Linemod gradient stage: Sobel derivatives, the thresholded magnitude, the approximate
 * phase folded into eight bins, the 3 x 3 majority filter that picks each pixel's bin, and the
 * pyramid built on them. Several tests require two paths to agree exactly: grey against
 * equal-channel colour, async against plain Sobel, a reused workspace against a fresh one, and
 * AVX2 row kernels against plain ones. Orientations are bytes with one bit per bin, so bin b is
 * stored as 1 << b and 0 means none.
 */
#include "OKAVision/Detection/Linemod/ColorGradientPyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Detection/Linemod/GradientImage.h"
#include "support/CADSceneFrame.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;
using OKAVision::PixelGray8;
using OKAVision::RGBImage;
using namespace OKAVision::Linemod;

// With blur off a step stays a sharp edge, so its gradient lands on known pixels.
ColorGradientOptions NoBlur() {
  ColorGradientOptions options;
  options.mBlurKernelSize = 0;
  return options;
}

// Two vertical halves: dark left, bright right.
GrayImage Step(int width, int height, int dark, int bright) {
  // The image starts dark and columns from width / 2 onward become bright; for width 8 the step
  // lies between x = 3 and x = 4.
  GrayImage image(width, height, PixelGray8{{static_cast<OKAVision::uint8>(dark)}});
  for (int y = 0; y < height; ++y) {
    for (int x = width / 2; x < width; ++x) image(x, y)[0] = static_cast<OKAVision::uint8>(bright);
  }
  return image;
}

TEST(ColorGradientPyramidTest, SobelAndStrictThreshold) {
  // A step of 100 gives dx = 4 * 100 = 400 right beside it.
  GradientPair g;
  computeSobel(Step(8, 6, 0, 100), g);
  // x = 3 is the last dark column, and the Sobel row weights 1, 2, 1 each see a difference of 100
  // across it.
  EXPECT_EQ(g.dx(3, 2)[0], 400.0f);
  EXPECT_EQ(g.dy(3, 2)[0], 0.0f);
  EXPECT_EQ(g.dx(0, 2)[0], 0.0f);  // border not written
  FloatImage magnitude;
  // At threshold 400 the squared magnitude 160000 only equals 400 * 400 = 160000 and does not
  // exceed it, so the pixel is zeroed.
  getGradientMagnitudeImage(g.dx, g.dy, magnitude, 400.0f, 2);
  EXPECT_EQ(magnitude(3, 2)[0], 0.0f);  // equal to threshold^2: no gradient
  // At 399 the pixel passes, and with last argument 2 the squared value is stored.
  getGradientMagnitudeImage(g.dx, g.dy, magnitude, 399.0f, 2);
  EXPECT_EQ(magnitude(3, 2)[0], 160000.0f);
  // With last argument 1 the stored value is the magnitude itself, 400.
  getGradientMagnitudeImage(g.dx, g.dy, magnitude, 10.0f, 1);
  EXPECT_EQ(magnitude(3, 2)[0], 400.0f);
  FloatImage untouched;
  // With last argument 3 nothing is written, so the output stays empty.
  getGradientMagnitudeImage(g.dx, g.dy, untouched, 10.0f, 3);
  EXPECT_EQ(untouched.width(), 0);
}

TEST(ColorGradientPyramidTest, PhaseBins) {
  // Trace for dx 1, dy 0: phase 0, then 3.1415927 * 2.5464790 + 0.5 is about 8.5, truncated to 8,
  // and & 7 gives 0. For dx 0, dy 1 the phase is about 1.5708, which gives 12 and then 4.
  auto binOf = [](float dx, float dy) {
    const float phase = approximatePhase(dx, dy);
    return static_cast<int>((3.1415927f + phase) * 2.5464790f + 0.5f) & 7;
  };
  EXPECT_EQ(binOf(1.0f, 0.0f), 0);
  EXPECT_EQ(binOf(0.0f, 1.0f), 4);
  for (float angle = 0.05f; angle < 3.1f; angle += 0.1f) {
    // Opposite vectors land in the same bin, which is the folding the & 7 performs.
    EXPECT_EQ(binOf(std::cos(angle), std::sin(angle)), binOf(-std::cos(angle), -std::sin(angle)));
    // The approximation stays within 3e-4 radians of the true angle across the sampled half turn.
    EXPECT_NEAR(approximatePhase(std::cos(angle), std::sin(angle)), angle, 3e-4);
  }
  // A zero vector gives phase 0.
  EXPECT_EQ(approximatePhase(0.0f, 0.0f), 0.0f);
}

FloatImage Filled(int w, int h, float v) { return FloatImage(w, h, OKAVision::PixelGrayF{{v}}); }

TEST(ColorGradientPyramidTest, HysteresisMajority) {
  // Phase per bin b (centre of its sector): b * pi / 8 - pi, folded.
  auto phaseOf = [](int bin) { return bin * 3.1415927f / 8.0f - 3.1415927f; };
  FloatImage magnitude = Filled(5, 5, 0.0f);
  FloatImage phase = Filled(5, 5, 0.0f);
  auto set = [&](int x, int y, int bin) {
    magnitude(x, y)[0] = 1.0f;
    phase(x, y)[0] = phaseOf(bin);
  };
  // Own bin 2 with count 3, bin 1 with count 3: keeps bin 2.
  set(2, 2, 2), set(1, 1, 2), set(2, 1, 2), set(3, 1, 1), set(1, 2, 1), set(3, 2, 1);
  // Over the 3 x 3 window, bin 2 has the centre, (1,1) and (2,1), which is 3, and bin 1 has (3,1),
  // (1,2) and (3,2), also 3; the tie keeps the pixel's own bin. The zero-magnitude pixels, whose
  // phase 0 also maps to bin 0, must not be counted, or bin 0 would win.
  GrayImage out = ColorGradientPyramid::hysteresisGradient(magnitude, phase);
  EXPECT_EQ(out(2, 2)[0], 1 << 2);
  // Own bin 2 with count 2, bins 1 and 5 with 3 each: the lowest, bin 1.
  magnitude = Filled(5, 5, 0.0f);
  set(2, 2, 2), set(1, 1, 2), set(2, 1, 1), set(3, 1, 1), set(1, 2, 1), set(3, 2, 5),
      set(1, 3, 5), set(2, 3, 5);
  // Only magnitude was reset, and the leftover phases of zero-magnitude pixels do not count.
  // (2,1), (3,1) and (1,2) vote bin 1, while (3,2), (1,3) and (2,3) vote bin 5.
  out = ColorGradientPyramid::hysteresisGradient(magnitude, phase);
  EXPECT_EQ(out(2, 2)[0], 1 << 1);
  // Count 2 gives nothing; borders never get an orientation.
  magnitude = Filled(5, 5, 0.0f);
  set(2, 2, 6), set(1, 1, 6);
  out = ColorGradientPyramid::hysteresisGradient(magnitude, phase);
  EXPECT_EQ(out(2, 2)[0], 0);
  // In a uniform field of bin 3, the interior keeps bin 3 and only the one-pixel frame stays 0.
  magnitude = Filled(5, 5, 1.0f);
  phase = Filled(5, 5, phaseOf(3));
  out = ColorGradientPyramid::hysteresisGradient(magnitude, phase);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(out(k, 0)[0], 0);
    EXPECT_EQ(out(0, k)[0], 0);
    EXPECT_EQ(out(k, 4)[0], 0);
    EXPECT_EQ(out(4, k)[0], 0);
  }
  EXPECT_EQ(out(2, 2)[0], 1 << 3);
}

TEST(ColorGradientPyramidTest, LevelsAndMaskHalve) {
  // The odd 641 x 481 frame puts the step at x = 320, and each level halves by integer division:
  // 641 to 320 and 481 to 240.
  const GrayImage frame = Step(641, 481, 20, 220);
  const GrayImage mask(641, 481, PixelGray8{{255}});
  // The full mask is passed so that mask() exists and can be checked to halve along with the
  // levels.
  ColorGradientPyramid pyramid(frame, mask, ColorGradientOptions());
  EXPECT_EQ(pyramid.quantizedOrientations().width(), 641);
  // The vertical step gives horizontal gradients: bin 0 beside the step, nothing far away.
  EXPECT_EQ(pyramid.quantizedOrientations()(320, 240)[0], 1 << 0);
  // x = 100 lies far from the step at 320, so it gets no orientation.
  EXPECT_EQ(pyramid.quantizedOrientations()(100, 240)[0], 0);
  pyramid.pyrDown();
  EXPECT_EQ(pyramid.quantizedOrientations().width(), 320);
  EXPECT_EQ(pyramid.quantizedOrientations().height(), 240);
  EXPECT_EQ(pyramid.mask()->width(), 320);
  pyramid.pyrDown();
  EXPECT_EQ(pyramid.quantizedOrientations().width(), 160);
  EXPECT_EQ(pyramid.quantizedOrientations().height(), 120);
  EXPECT_EQ(pyramid.mask()->height(), 120);
}

TEST(ColorGradientPyramidTest, ColourWithEqualChannelsEqualsGrey) {
  const GrayImage grey = Step(64, 48, 40, 180);
  RGBImage colour;
  // Three equal channels give a colour frame whose bins must equal the grey frame's at every pixel
  // of two levels, with the async Sobel and with the plain one.
  ColorGradientPyramid::mergeChannels({grey, grey, grey}, colour);
  ASSERT_EQ(colour.width(), 64);
  for (bool async : {false, true}) {
    ColorGradientOptions options;
    options.mAsyncSobel = async;
    ColorGradientPyramid a(grey, std::nullopt, options);
    ColorGradientPyramid b(colour, std::nullopt, options);
    for (int level = 0; level < 2; ++level) {
      for (int y = 0; y < a.quantizedOrientations().height(); ++y) {
        for (int x = 0; x < a.quantizedOrientations().width(); ++x) {
          ASSERT_EQ(a.quantizedOrientations()(x, y)[0], b.quantizedOrientations()(x, y)[0]);
        }
      }
      a.pyrDown();
      b.pyrDown();
    }
  }
  // The strongest channel wins: a step only in green is found.
  RGBImage green(64, 48, OKAVision::PixelRGB8{{50, 10, 50}});
  // Red and blue stay 50 across the step while only green jumps from 10 to 200, so the bin at x =
  // 32 must come from green.
  for (int y = 0; y < 48; ++y) {
    for (int x = 32; x < 64; ++x) green(x, y)[1] = 200;
  }
  ColorGradientPyramid c(green, std::nullopt, NoBlur());
  EXPECT_EQ(c.quantizedOrientations()(32, 20)[0], 1 << 0);
  // A channel of the wrong size merges nothing.
  RGBImage target(64, 48, OKAVision::PixelRGB8{{1, 2, 3}});
  // The third channel is 10 x 10 against 64 x 48, so target keeps its old pixels and its first
  // channel is still 1.
  ColorGradientPyramid::mergeChannels({grey, grey, GrayImage(10, 10, PixelGray8{{0}})}, target);
  EXPECT_EQ(target(0, 0)[0], 1);
}

// The orientations are hysteresisGradient over the phase image of the level's derivatives, also
// where phases are computed only for pixels that keep a bin: noisy frames with steps and
// ramps, several sizes, with the majority filter in play.
TEST(ColorGradientPyramidTest, OrientationsEqualHysteresisOverThePhaseImage) {
  std::mt19937 rng(21);
  for (const auto& size : {std::pair<int, int>{64, 48}, {97, 41}, {3, 3}, {331, 207}}) {
    GrayImage frame(size.first, size.second, PixelGray8{{0}});
    std::uniform_int_distribution<int> noise(-40, 40);
    for (int y = 0; y < size.second; ++y) {
      for (int x = 0; x < size.first; ++x) {
        // A checkerboard of 9 x 7 cells alternating 60 and 190, plus a ramp of x % 13 and noise of
        // ±40, clamped to 0..255; the fixed seed 21 makes failures repeat.
        const int base = (x / 9 + y / 7) % 2 == 0 ? 60 : 190;
        frame(x, y)[0] =
            static_cast<OKAVision::uint8>(std::clamp(base + x % 13 + noise(rng), 0, 255));
      }
    }
    // With blur off, computeSobel on the raw frame gives the same derivatives the pyramid uses for
    // level 0.
    const ColorGradientPyramid pyramid(frame, std::nullopt, NoBlur());
    GradientPair gradient;
    computeSobel(frame, gradient);
    // The reference applies hysteresisGradient to the pyramid's own magnitude and to the full
    // phase image of computeSobel's derivatives.
    const GrayImage expected = ColorGradientPyramid::hysteresisGradient(
        pyramid.magnitude(), ColorGradientPyramid::calculatePhase(gradient.dx, gradient.dy));
    const GrayImage& actual = pyramid.quantizedOrientations();
    ASSERT_EQ(actual.width(), expected.width());
    ASSERT_EQ(actual.height(), expected.height());
    int oriented = 0;
    for (int y = 0; y < expected.height(); ++y) {
      for (int x = 0; x < expected.width(); ++x) {
        ASSERT_EQ(actual(x, y)[0], expected(x, y)[0]) << size.first << "x" << size.second;
        oriented += expected(x, y)[0] != 0 ? 1 : 0;
      }
    }
    // A 3 x 3 frame has only border pixels, which never get a bin, so it is left out of the
    // nonzero check.
    if (size.first > 3) {
      EXPECT_GT(oriented, 0);
    }
  }
}

// A workspace reused frame after frame (other sizes, an empty frame, grey and colour) changes no
// level's orientations or magnitude.
TEST(ColorGradientPyramidTest, ReusedWorkspaceGivesTheSameLevels) {
  // One workspace is shared by every reused pyramid below, while each fresh pyramid has none.
  GradientWorkspace workspace;
  // Sizes go from 64 x 48 to empty, then to 50 x 38 and back again, and the last frame repeats the
  // first, so reuse after size changes is checked as well.
  const GrayImage frames[] = {Step(64, 48, 40, 180), Step(64, 48, 200, 30), GrayImage(),
                              Step(50, 38, 10, 250), Step(64, 48, 40, 180)};
  for (const GrayImage& frame : frames) {
    for (bool colour : {false, true}) {
      RGBImage rgb;
      // The empty frame stays an empty RGBImage rather than being merged.
      if (colour && !frame.empty()) {
        ColorGradientPyramid::mergeChannels({frame, frame, frame}, rgb);
      }
      const ColorGradientOptions options;
      ColorGradientPyramid reused =
          colour ? ColorGradientPyramid(rgb, std::nullopt, options, &workspace)
                 : ColorGradientPyramid(frame, std::nullopt, options, &workspace);
      ColorGradientPyramid fresh = colour ? ColorGradientPyramid(rgb, std::nullopt, options)
                                          : ColorGradientPyramid(frame, std::nullopt, options);
      // Three levels are compared, with pyrDown between them, for both orientations and magnitude.
      for (int level = 0; level < 3; ++level) {
        const GrayImage& a = reused.quantizedOrientations();
        const GrayImage& b = fresh.quantizedOrientations();
        ASSERT_EQ(a.width(), b.width());
        ASSERT_EQ(a.height(), b.height());
        for (int y = 0; y < a.height(); ++y) {
          for (int x = 0; x < a.width(); ++x) {
            ASSERT_EQ(a(x, y)[0], b(x, y)[0]) << "level " << level << " colour " << colour;
            ASSERT_EQ(reused.magnitude()(x, y)[0], fresh.magnitude()(x, y)[0]);
          }
        }
        reused.pyrDown();
        fresh.pyrDown();
      }
    }
  }
}

// A desk frame with the camera's blur, noise and JPEG gives the same orientations, magnitudes
// and derivatives on every level with the AVX2 row kernels as with the plain ones.
TEST(ColorGradientPyramidTest, Avx2LevelsEqualPlainLevelsOnACameraFrame) {
  // Without AVX2 only the plain kernels can run, so there is nothing to compare.
  if (!OKAVision::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU";
  okaapi_test::RayCastCamera camera;  // 320 x 240
  okaapi_test::CADSceneOptions scene;
  scene.sheets = 5;
  scene.coasters = 2;
  scene.effects = okaapi_test::TypicalCameraEffects(4);
  const GrayImage frame = okaapi_test::RenderCADSceneFrame({}, camera, scene);
  ASSERT_FALSE(frame.empty());
  struct Levels {
    std::vector<GrayImage> orientations;
    std::vector<FloatImage> magnitudes;
  };
  // Builds three levels with SIMD set as asked, then turns SIMD back on whatever was asked.
  auto levels = [&frame](bool simd) {
    OKAVision::SetSimdEnabled(simd);
    Levels out;
    ColorGradientPyramid pyramid(frame, std::nullopt, ColorGradientOptions());
    for (int level = 0; level < 3; ++level) {
      if (level > 0) pyramid.pyrDown();
      // Cloned so each level survives the next pyrDown.
      out.orientations.push_back(pyramid.quantizedOrientations().clone());
      out.magnitudes.push_back(pyramid.magnitude().clone());
    }
    OKAVision::SetSimdEnabled(true);
    return out;
  };
  const Levels plain = levels(false);
  const Levels simd = levels(true);
  int oriented = 0;
  for (int level = 0; level < 3; ++level) {
    const GrayImage& a = plain.orientations[level];
    const GrayImage& b = simd.orientations[level];
    ASSERT_EQ(a.width(), b.width());
    ASSERT_EQ(a.height(), b.height());
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        ASSERT_EQ(a(x, y)[0], b(x, y)[0]) << "level " << level << " at " << x << ", " << y;
        const float ma = plain.magnitudes[level](x, y)[0];
        const float mb = simd.magnitudes[level](x, y)[0];
        // Magnitudes are compared byte for byte, so -0.0 against 0.0 or differing NaN bits also
        // count as mismatches.
        ASSERT_EQ(std::memcmp(&ma, &mb, sizeof(float)), 0) << "level " << level;
        oriented += a(x, y)[0] != 0 ? 1 : 0;
      }
    }
  }
  EXPECT_GT(oriented, 1000);  // the frame has edges to orient
  // The derivatives themselves, including the Scharr weights.
  for (bool scharr : {false, true}) {
    GradientPair a, b;
    OKAVision::SetSimdEnabled(false);
    computeSobel(frame, a, scharr);
    OKAVision::SetSimdEnabled(true);
    computeSobel(frame, b, scharr);
    // The border rows and columns are skipped, since the Sobel test shows computeSobel does not
    // write them.
    for (int y = 1; y + 1 < frame.height(); ++y) {
      for (int x = 1; x + 1 < frame.width(); ++x) {
        ASSERT_EQ(a.dx(x, y)[0], b.dx(x, y)[0]) << scharr;
        ASSERT_EQ(a.dy(x, y)[0], b.dy(x, y)[0]) << scharr;
      }
    }
  }
}

// An empty frame gives empty levels, and pyrDown on them still yields width 0.
TEST(ColorGradientPyramidTest, EmptyFrameGivesEmptyLevels) {
  ColorGradientPyramid pyramid(GrayImage(), std::nullopt, ColorGradientOptions());
  EXPECT_EQ(pyramid.quantizedOrientations().width(), 0);
  pyramid.pyrDown();
  EXPECT_EQ(pyramid.quantizedOrientations().width(), 0);
}

// Each single set bit maps to its index, while 0 and the two-bit value 3 both give 8.
TEST(ColorGradientPyramidTest, BitToIndex) {
  for (int b = 0; b < 8; ++b) EXPECT_EQ(orientationBitToIndex(1 << b), b);
  EXPECT_EQ(orientationBitToIndex(0), 8);
  EXPECT_EQ(orientationBitToIndex(3), 8);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
