// ctest-labels: threaded
#include "OKAVision/Image/TextDrawing.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Colours used by the drawing tests.
const PixelRGB8 kBlack{{0, 0, 0}};
const PixelRGB8 kGreen{{0, 255, 0}};

// The glyph of 'A' in the built-in font, '#' for set pixels.
const char* const kGlyphA[15] = {
    "........", "........", "....#...", "...#.#..", "..#...#.", ".#.....#", ".#.....#", ".#.....#",
    ".#######", ".#.....#", ".#.....#", ".#.....#", "........", "........", "........",
};

TEST(TextDrawingTest, AtlasHoldsTheGlyphsSideBySide) {
  const GrayImage& atlas = FontAtlas();
  ASSERT_EQ(atlas.width(), 768);
  ASSERT_EQ(atlas.height(), 15);
  EXPECT_EQ(FontGlyphSize().width, 8);
  EXPECT_EQ(FontGlyphSize().height, 15);
  // Glyphs sit side by side from character 32, each 8 pixels wide. 768 / 8 gives 96 glyphs, for
  // characters 32 through 127, so 'A' starts at x = 33 * 8.
  const int32 glyphA = ('A' - 32) * 8;
  for (int32 y = 0; y < 15; ++y) {
    for (int32 x = 0; x < 8; ++x) {
      EXPECT_EQ(atlas.at(glyphA + x, y)[0], kGlyphA[y][x] == '#' ? 255 : 0) << x << "," << y;
    }
  }
  // Space and 127 are blank; every atlas value is 0 or 255.
  for (int32 y = 0; y < 15; ++y) {
    for (int32 x = 0; x < 768; ++x) {
      const uint8 value = atlas.at(x, y)[0];
      ASSERT_TRUE(value == 0 || value == 255);
      // Column range 0 to 7 holds the space glyph, and column range 760 to 767 holds character
      // 127.
      if (x < 8 || x >= 95 * 8) {
        ASSERT_EQ(value, 0) << x << "," << y;
      }
    }
  }
  // A second call must return the same object, so the atlas is built once and kept.
  EXPECT_EQ(&FontAtlas(), &atlas);
}

TEST(TextDrawingTest, DrawCharacterPaintsOnlyTheGlyphPixels) {
  RGBImage image(20, 20, kBlack);
  ASSERT_TRUE(DrawCharacter(image, {3, 2}, kGreen, 'A'));
  for (int32 y = 0; y < 20; ++y) {
    for (int32 x = 0; x < 20; ++x) {
      const bool inGlyph = x >= 3 && x < 11 && y >= 2 && y < 17;
      const bool set = inGlyph && kGlyphA[y - 2][x - 3] == '#';
      EXPECT_EQ(image.at(x, y), set ? kGreen : kBlack) << x << "," << y;
    }
  }
}

TEST(TextDrawingTest, GlyphsAreClippedPixelByPixelAtTheEdges) {
  RGBImage image(6, 6, kBlack);
  // With the glyph origin at (-2, -5), image pixel (x, y) shows glyph pixel (x + 2, y + 5).
  // Drawing also returns true when the glyph is partly off the image.
  ASSERT_TRUE(DrawCharacter(image, {-2, -5}, kGreen, 'A'));
  for (int32 y = 0; y < 6; ++y) {
    for (int32 x = 0; x < 6; ++x) {
      const bool set = kGlyphA[y + 5][x + 2] == '#';
      EXPECT_EQ(image.at(x, y), set ? kGreen : kBlack) << x << "," << y;
    }
  }
  RGBImage far(6, 6, kBlack);
  // Origins near the int32 limits must not overflow during clipping. The call still succeeds
  // although no pixel is drawn.
  EXPECT_TRUE(DrawCharacter(far, {2147483640, 2147483640}, kGreen, 'W'));
  EXPECT_TRUE(DrawCharacter(far, {-2147483647 - 1, 0}, kGreen, 'W'));
}

TEST(TextDrawingTest, RefusesControlAndHighCharacters) {
  RGBImage image(20, 20, kBlack);
  for (const char refused : {'\0', '\t', '\n', '\x1f', '\x80', '\xe9', '\xff'}) {
    // Characters below 32 are refused, and so are the high characters tested here. None of these
    // refused calls may draw anything.
    EXPECT_FALSE(DrawCharacter(image, {0, 0}, kGreen, refused)) << int(refused);
  }
  EXPECT_TRUE(DrawCharacter(image, {0, 0}, kGreen, '\x7f'));  // blank glyph
  EXPECT_TRUE(DrawCharacter(image, {0, 0}, kGreen, ' '));
  for (int32 y = 0; y < 20; ++y) {
    for (int32 x = 0; x < 20; ++x) ASSERT_EQ(image.at(x, y), kBlack);
  }
}

TEST(TextDrawingTest, DrawTextAdvancesAndStopsAtRefusedCharacters) {
  RGBImage image(40, 20, kBlack);
  // Each character advances x by the glyph width of 8. The returned point is where the next
  // character would go.
  const Point2i end = DrawText(image, {0, 0}, kGreen, "AB");
  EXPECT_EQ(end.x, 16);
  EXPECT_EQ(end.y, 0);
  bool anyInFirst = false;
  bool anyInSecond = false;
  for (int32 y = 0; y < 20; ++y) {
    for (int32 x = 0; x < 40; ++x) {
      if (image.at(x, y) == kBlack) continue;
      ASSERT_LT(x, 16);
      ASSERT_LT(y, 15);
      (x < 8 ? anyInFirst : anyInSecond) = true;
    }
  }
  EXPECT_TRUE(anyInFirst && anyInSecond);

  RGBImage tabbed(40, 20, kBlack);
  // Drawing stops at the tab after drawing 'A', so x ends at 4 + 8 = 12.
  const Point2i stopped = DrawText(tabbed, {4, 3}, kGreen, "A\tB");
  EXPECT_EQ(stopped.x, 12);
  EXPECT_EQ(stopped.y, 3);
  const Point2i none = DrawText(tabbed, {4, 3}, kGreen, "");
  EXPECT_EQ(none.x, 4);
  // From 2147483637, one 8-pixel advance reaches 2147483645. The end point must stay there without
  // wrapping past the int32 maximum.
  const Point2i limit = DrawText(tabbed, {2147483647 - 10, 0}, kGreen, "ABCD");
  EXPECT_EQ(limit.x, 2147483647 - 2);
}

TEST(TextDrawingTest, AtlasIsBuiltOnceAcrossThreads) {
  std::vector<const GrayImage*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Four threads draw at once, so the first use of the atlas happens concurrently. All of them
    // must see the same atlas address.
    threads.emplace_back([&seen, i] {
      RGBImage image(16, 16, kBlack);
      DrawText(image, {0, 0}, kGreen, "hi");
      seen[i] = &FontAtlas();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const GrayImage* atlas : seen) EXPECT_EQ(atlas, seen.front());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
