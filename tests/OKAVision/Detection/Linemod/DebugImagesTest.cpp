/*
 * Tests the debug-image helpers: horizontal and vertical concatenation of RGB images onto a black
 * background, and colouring of a gray orientation image. Each test builds solid-colour images with
 * Filled, calls one helper, and checks the output size and chosen pixels.
 */
#include "OKAVision/Detection/Linemod/DebugImages.h"

#include <gtest/gtest.h>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;
using OKAVision::PixelRGB8;
using OKAVision::RGBImage;
using namespace OKAVision::Linemod;

// Solid w by h image in one colour, so every pixel's expected value is known.
RGBImage Filled(int w, int h, PixelRGB8 colour) { return RGBImage(w, h, colour); }

TEST(ConcatenateHorizontally, SingleImageGivesACopy) {
  RGBImage image = Filled(5, 4, {{1, 2, 3}});
  image(2, 1) = {{200, 100, 50}};
  RGBImage out;
  concatenateHorizontally({image}, out);
  ASSERT_EQ(out.width(), 5);
  ASSERT_EQ(out.height(), 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(out(x, y), image(x, y));
  }
  // The result must own its own storage, not point into the input.
  EXPECT_NE(out.data(), image.data()) << "a copy, not a view";
}

TEST(ConcatenateHorizontally, ShorterImagesLeaveBlackBelowThem) {
  // out starts as a non-black 2x2 image, to show that the call resizes it and overwrites every
  // pixel.
  RGBImage out = Filled(2, 2, {{9, 9, 9}});
  // Widths add (3 + 4 = 7) and the height is the tallest input (20). The 10-high first image
  // leaves rows 10 to 19 of columns 0 to 2 black.
  concatenateHorizontally({Filled(3, 10, {{10, 0, 0}}), Filled(4, 20, {{0, 20, 0}})}, out);
  ASSERT_EQ(out.width(), 7);
  ASSERT_EQ(out.height(), 20);
  EXPECT_EQ(out(0, 9), (PixelRGB8{{10, 0, 0}}));
  EXPECT_EQ(out(2, 10), (PixelRGB8{{0, 0, 0}}));
  EXPECT_EQ(out(0, 19), (PixelRGB8{{0, 0, 0}}));
  EXPECT_EQ(out(3, 0), (PixelRGB8{{0, 20, 0}}));
  EXPECT_EQ(out(6, 19), (PixelRGB8{{0, 20, 0}}));
  // Same size again: the storage is kept and refilled.
  const PixelRGB8* storage = out.data();
  concatenateHorizontally({Filled(7, 20, {{1, 1, 1}})}, out);
  EXPECT_EQ(out.data(), storage);
  EXPECT_EQ(out(6, 19), (PixelRGB8{{1, 1, 1}}));
  // An empty list leaves out empty.
  concatenateHorizontally({}, out);
  EXPECT_TRUE(out.empty());
}

TEST(ConcatenateVertically, StacksLeftAlignedOnBlack) {
  // Heights add (2 + 3 = 5) and the width is the widest input (6). The top image leaves columns 3
  // to 5 of rows 0 and 1 black.
  const RGBImage out = concatenateVertically({Filled(3, 2, {{5, 5, 5}}), Filled(6, 3, {{7, 0, 7}})});
  ASSERT_EQ(out.width(), 6);
  ASSERT_EQ(out.height(), 5);
  EXPECT_EQ(out(2, 1), (PixelRGB8{{5, 5, 5}}));
  EXPECT_EQ(out(3, 1), (PixelRGB8{{0, 0, 0}}));
  EXPECT_EQ(out(5, 2), (PixelRGB8{{7, 0, 7}}));
  EXPECT_EQ(out(0, 4), (PixelRGB8{{7, 0, 7}}));
  EXPECT_TRUE(concatenateVertically({}).empty());
  // A region view is copied with its own pixels.
  RGBImage big = Filled(8, 8, {{1, 1, 1}});
  big(3, 3) = {{99, 0, 0}};
  // The 3x3 region starting at (2, 2) puts big's pixel (3, 3) at (1, 1) of the result.
  const RGBImage part = concatenateVertically({big.getROI(2, 2, 3, 3)});
  ASSERT_EQ(part.width(), 3);
  EXPECT_EQ(part(1, 1), (PixelRGB8{{99, 0, 0}}));
}

TEST(ColorizeOrientations, IndexAndBitEncodedColours) {
  struct Case {
    int value;
    bool bits;
    PixelRGB8 colour;
  };
  const Case cases[] = {
      {0, false, {{0, 0, 127}}},     // index 0: first ramp colour
      {7, false, {{127, 0, 0}}},     // index 7: last ramp colour
      {8, false, {{0, 0, 0}}},       // index 8: invalid, black
      {4, false, {{200, 255, 54}}},  // u = 32 / 7 between (0.5, 1, 0.5) and (1, 1, 0)
      {200, false, {{127, 0, 0}}},   // beyond 7: clamped
      {0, true, {{0, 0, 0}}},        // no orientation
      {1, true, {{0, 0, 127}}},      // bit 0
      {16, true, {{200, 255, 54}}},  // bit 4
      {128, true, {{127, 0, 0}}},    // bit 7
      {3, true, {{0, 0, 0}}},        // two bits: not an orientation
  };
  for (const Case& c : cases) {
    // A two-pixel image of one value; the test checks pixel 1.
    GrayImage image(2, 1, {{static_cast<OKAVision::uint8>(c.value)}});
    const RGBImage out = colorizeOrientations(image, c.bits);
    ASSERT_EQ(out.width(), 2);
    EXPECT_EQ(out(1, 0), c.colour) << c.value << (c.bits ? " bits" : " index");
  }
  // An empty input gives an empty output in index mode.
  EXPECT_TRUE(colorizeOrientations(GrayImage(), false).empty());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
