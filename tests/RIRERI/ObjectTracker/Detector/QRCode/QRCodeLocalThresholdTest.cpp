/*
 * Checks QRCodeLocalThreshold::apply against a reference binarisation built in three passes.
 * First, the integer mean of each kBlock-square tile. Second, a light/dark bit per pixel, compared
 * with the mean of the tile means within kRadius tiles, lowered by kOffset. Third, a 3 x 3 vote
 * that keeps or flips each bit. The tests run this with SIMD on and off over awkward sizes, check
 * dark squares under a strong brightness gradient, and check that empty or mismatched images are
 * refused.
 */
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeLocalThreshold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"
#include "support/SeededRandom.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;
using OKAVision::int32;

// The binarisation written out pixel by pixel from its definition.
GrayImage Reference(const GrayImage& src) {
  const int32 b = QRCodeLocalThreshold::kBlock;
  const int32 r = QRCodeLocalThreshold::kRadius;
  const int32 w = src.width(), h = src.height();
  // Tile counts round up, so a partial strip at the right or bottom edge becomes its own narrower
  // tile rather than being dropped.
  const int32 bw = (w + b - 1) / b, bh = (h + b - 1) / b;
  std::vector<int32> means(static_cast<std::size_t>(bw * bh));
  for (int32 by = 0; by < bh; ++by)
    for (int32 bx = 0; bx < bw; ++bx) {
      int32 sum = 0, count = 0;
      for (int32 y = by * b; y < std::min(h, by * b + b); ++y)
        for (int32 x = bx * b; x < std::min(w, bx * b + b); ++x, ++count) sum += src.at(x, y)[0];
      // count holds only the pixels that exist, so an edge tile averages its real pixels; integer
      // division truncates, as the definition requires.
      means[static_cast<std::size_t>(by * bw + bx)] = sum / count;
    }
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(w * h));
  for (int32 y = 0; y < h; ++y)
    for (int32 x = 0; x < w; ++x) {
      const int32 bx = x / b, by = y / b;
      int32 sum = 0, count = 0;
      // The tile neighbourhood is clipped to the grid and count is the number of tiles summed, so
      // pixels near the border average fewer tiles.
      for (int32 j = std::max(0, by - r); j < std::min(bh, by + r + 1); ++j)
        for (int32 i = std::max(0, bx - r); i < std::min(bw, bx + r + 1); ++i, ++count)
          sum += means[static_cast<std::size_t>(j * bw + i)];
      // A pixel is light only when strictly above the lowered mean; equality gives dark.
      bits[static_cast<std::size_t>(y * w + x)] =
          src.at(x, y)[0] > sum / count - QRCodeLocalThreshold::kOffset ? 1 : 0;
    }
  GrayImage out(w, h, OKAVision::PixelGray8{{0}});
  for (int32 y = 0; y < h; ++y)
    for (int32 x = 0; x < w; ++x) {
      int32 light = 0;
      for (int32 j = -1; j <= 1; ++j)
        for (int32 i = -1; i <= 1; ++i)
          light += bits[static_cast<std::size_t>(std::clamp(y + j, 0, h - 1) * w + std::clamp(x + i, 0, w - 1))];
      const bool wasLight = bits[static_cast<std::size_t>(y * w + x)] != 0;
      // The vote includes the pixel itself; a light pixel needs kKeepLight light votes to stay
      // light, a dark one kMakeLight to become light.
      out.at(x, y)[0] = light >= (wasLight ? QRCodeLocalThreshold::kKeepLight
                                           : QRCodeLocalThreshold::kMakeLight)
                            ? 255
                            : 0;
    }
  return out;
}

TEST(QRCodeLocalThresholdTest, MatchesItsDefinitionOnAnySizeWithAndWithoutSimd) {
  // Sizes with and without partial blocks, partial eight-pixel words and partial 32-pixel
  // stretches; the ramp leaves black corners (levels below zero) and bright ones.
  const int sizes[][2] = {{64, 48}, {77, 53}, {13, 9}, {1, 1}, {9, 30}, {161, 97}, {640, 120}};
  QRCodeLocalThreshold threshold;
  for (const bool simd : {true, false}) {
    // SetSimdEnabled is process-wide state, so it is restored to true at the end for later tests.
    OKAVision::SetSimdEnabled(simd);
    for (const auto& size : sizes) {
      okaapi_test::SeededRandom random(static_cast<std::uint32_t>(size[0] * 31 + size[1]));
      GrayImage src(size[0], size[1], OKAVision::PixelGray8{{0}});
      for (int32 y = 0; y < size[1]; ++y)
        for (int32 x = 0; x < size[0]; ++x)
          src.at(x, y)[0] = static_cast<std::uint8_t>(std::clamp(
              static_cast<int>(2 * (x % 160) + 3 * y - 60 + random.uniform(-40.0, 40.0)), 0, 255));
      // The destination is pre-filled with 7, which is neither output value, so any pixel apply
      // fails to write shows up as a mismatch.
      GrayImage dst(size[0], size[1], OKAVision::PixelGray8{{7}});
      ASSERT_TRUE(threshold.apply(src, dst));
      const GrayImage expected = Reference(src);
      for (int32 y = 0; y < size[1]; ++y)
        for (int32 x = 0; x < size[0]; ++x)
          ASSERT_EQ(dst.at(x, y)[0], expected.at(x, y)[0])
              << size[0] << "x" << size[1] << " at " << x << "," << y << (simd ? " simd" : " plain");
    }
  }
  OKAVision::SetSimdEnabled(true);
}

TEST(QRCodeLocalThresholdTest, SeparatesDarkSquaresUnderAStrongGradient) {
  // Light paper from 240 down to 80 across the frame, with dark squares at a third of the paper's
  // local brightness: the dark squares on the left are as bright as the paper on the right, so
  // no single threshold separates them; the local one does.
  GrayImage src(320, 120, OKAVision::PixelGray8{{0}});
  for (int32 y = 0; y < 120; ++y)
    for (int32 x = 0; x < 320; ++x) {
      // Paper falls from 240 to 80, so a dark square near the left is about 80, as bright as the
      // paper on the right.
      const double paper = 240.0 - 160.0 * x / 319.0;
      const bool dark = (x / 10) % 3 == 1 && (y / 10) % 3 == 1;
      src.at(x, y)[0] = static_cast<std::uint8_t>(dark ? paper / 3.0 : paper);
    }
  GrayImage dst(320, 120, OKAVision::PixelGray8{{0}});
  QRCodeLocalThreshold threshold;
  ASSERT_TRUE(threshold.apply(src, dst));
  for (int32 y = 1; y < 119; ++y)
    for (int32 x = 1; x < 319; ++x) {
      const bool dark = (x / 10) % 3 == 1 && (y / 10) % 3 == 1;
      const bool nearEdge = (x % 10 == 0 || x % 10 == 9 || y % 10 == 0 || y % 10 == 9);
      // Square borders are skipped because the 3 x 3 vote and tile averaging there may go either
      // way.
      if (nearEdge) continue;
      ASSERT_EQ(dst.at(x, y)[0], dark ? 0 : 255) << x << "," << y;
    }
}

TEST(QRCodeLocalThresholdTest, RefusesEmptyOrMismatchedImages) {
  QRCodeLocalThreshold threshold;
  GrayImage src(16, 16, OKAVision::PixelGray8{{100}});
  GrayImage small(8, 16, OKAVision::PixelGray8{{9}});
  EXPECT_FALSE(threshold.apply(src, small));
  // A refused call must leave the destination untouched.
  EXPECT_EQ(small.at(0, 0)[0], 9);
  GrayImage empty;
  EXPECT_FALSE(threshold.apply(empty, src));
  EXPECT_FALSE(threshold.apply(src, empty));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
