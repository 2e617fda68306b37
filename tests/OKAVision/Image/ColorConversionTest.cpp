/*
 * Tests colour conversions between RGB, gray and RGBA images. RGB to gray is checked in two weight
 * sets on known colours, against a per-channel fixed-point formula, and for equality between plain
 * and SIMD runs on odd sizes and region views. Every conversion must refuse mismatched or empty
 * inputs while leaving the destination untouched, except that RGB to RGBA allocates an empty
 * destination. Gray to RGB must give a contiguous image even from a view.
 */
#include <gtest/gtest.h>

#include "OKAVision/Image/ColorConversion.h"
#include "support/ImageTestUtils.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::PlainAndSimd;
using okaapi_test::RandomImage;
using okaapi_test::RandomRegionView;
using okaapi_test::SamePixels;

// With standard weights red gives (255 x 9798 + 16384) >> 15 = 76; with the alternative, 255 x
// 12288 gives 96; white sums to 256 under the alternative and is clamped to 255.
TEST(ConvertRGBToGrayTest, KnownColours) {
  const struct {
    PixelRGB8 rgb;
    uint8 standard;
    uint8 alternative;
  } cases[] = {{{{255, 255, 255}}, 255, 255}, {{{255, 0, 0}}, 76, 96}, {{{0, 0, 0}}, 0, 0},
               {{{0, 255, 0}}, 150, 128},     {{{0, 0, 255}}, 29, 32}, {{{1, 1, 1}}, 1, 1}};
  for (const auto& c : cases) {
    const RGBImage src(1, 1, c.rgb);
    // Prefilled with 7 so a missing write would show.
    GrayImage dst(1, 1, PixelGray8{{7}});
    ASSERT_TRUE(ConvertRGBToGray(src, dst, false));
    EXPECT_EQ(dst.at(0, 0)[0], c.standard);
    ASSERT_TRUE(ConvertRGBToGray(src, dst, true));
    EXPECT_EQ(dst.at(0, 0)[0], c.alternative);
  }
}

TEST(ConvertRGBToGrayTest, Avx2EqualsPlainOnOddSizesAndViews) {
  // Widths below, at and above a multiple of 8, plus one long odd row.
  const int32 sizes[][2] = {{1, 1}, {7, 3}, {8, 2}, {9, 5}, {641, 3}, {17, 17}};
  for (const auto& size : sizes) {
    for (bool view : {false, true}) {
      for (bool alternative : {false, true}) {
        const RGBImage src = view ? RandomRegionView<PixelRGB8>(size[0], size[1], 61)
                                  : RandomImage<PixelRGB8>(size[0], size[1], 61);
        bool equal = false;
        const GrayImage plain = PlainAndSimd(
            [&] {
              // The destination is a view into a larger parent filled with 4, and the whole parent
              // is returned, so any write outside the view changes the compared result.
              GrayImage parent(size[0] + 3, size[1] + 1, PixelGray8{{4}});
              GrayImage dst = parent.getROI(view ? 3 : 0, view ? 1 : 0, size[0], size[1]);
              EXPECT_TRUE(ConvertRGBToGray(src, dst, alternative));
              return parent;
            },
            &equal);
        EXPECT_TRUE(equal) << size[0] << "x" << size[1] << " view " << view;
        // The plain result follows the per-channel rounded formula.
        const int32 ox = view ? 3 : 0, oy = view ? 1 : 0;
        // Fixed-point weights over 32768: about 0.299, 0.587, 0.114 for standard and exactly
        // 0.375, 0.5, 0.125 for the alternative.
        const uint32 w[3] = {alternative ? 12288u : 9798u, alternative ? 16384u : 19235u,
                             alternative ? 4096u : 3736u};
        for (int32 y = 0; y < size[1]; ++y) {
          for (int32 x = 0; x < size[0]; ++x) {
            uint32 sum = 0;
            // Each channel is rounded on its own before summing; for (1, 1, 1) only the green term
            // rounds up, giving 1.
            for (int c = 0; c < 3; ++c) sum += (src.at(x, y)[c] * w[c] + 16384) >> 15;
            ASSERT_EQ(plain.at(ox + x, oy + y)[0], std::min<uint32>(sum, 255));
          }
        }
      }
    }
  }
}

// A destination of another height is refused and keeps its fill; an empty one is not allocated,
// unlike RGB to RGBA.
TEST(ConvertRGBToGrayTest, MismatchedOrEmptyImagesAreRefused) {
  const RGBImage src = RandomImage<PixelRGB8>(10, 10, 62);
  GrayImage wrong(10, 9, PixelGray8{{5}});
  EXPECT_FALSE(ConvertRGBToGray(src, wrong, false));
  EXPECT_TRUE(SamePixels(wrong, GrayImage(10, 9, PixelGray8{{5}})));
  GrayImage empty;
  EXPECT_FALSE(ConvertRGBToGray(src, empty, false));
  EXPECT_TRUE(empty.empty());
}

TEST(ColorConversionTest, GrayToRgbCopiesTheValueIntoEveryChannel) {
  // The source is a region view, yet the result must be contiguous.
  const GrayImage view = RandomRegionView<PixelGray8>(13, 7, 63);
  const RGBImage rgb = ConvertGrayToRGB(view);
  ASSERT_EQ(rgb.width(), 13);
  ASSERT_EQ(rgb.height(), 7);
  EXPECT_TRUE(rgb.isContiguous());
  for (int32 y = 0; y < 7; ++y) {
    for (int32 x = 0; x < 13; ++x) {
      const uint8 v = view.at(x, y)[0];
      ASSERT_EQ(rgb.at(x, y), (PixelRGB8{{v, v, v}}));
    }
  }
  EXPECT_TRUE(ConvertGrayToRGB(GrayImage()).empty());
}

TEST(ColorConversionTest, RgbToRgbaAllocatesAnEmptyDestinationAndSetsAlpha) {
  const RGBImage src = RandomImage<PixelRGB8>(11, 6, 64);
  RGBAImage dst;
  ASSERT_TRUE(ConvertRGBToRGBA(src, 255, dst));
  ASSERT_EQ(dst.width(), 11);
  ASSERT_EQ(dst.height(), 6);
  for (int32 y = 0; y < 6; ++y) {
    for (int32 x = 0; x < 11; ++x) {
      const PixelRGB8& p = src.at(x, y);
      ASSERT_EQ(dst.at(x, y), (PixelRGBA8{{p[0], p[1], p[2], 255}}));
    }
  }
  // An existing destination of the right size is written in place.
  const PixelRGBA8* storage = dst.data();
  ASSERT_TRUE(ConvertRGBToRGBA(src, 17, dst));
  EXPECT_EQ(dst.data(), storage);
  EXPECT_EQ(dst.at(10, 5)[3], 17);
  // The returning overload must fill alpha the same way.
  EXPECT_EQ(ConvertRGBToRGBA(src, 9).at(3, 2)[3], 9);
  // One of another size is refused and untouched.
  RGBAImage wrong(5, 5, PixelRGBA8{{1, 2, 3, 4}});
  EXPECT_FALSE(ConvertRGBToRGBA(src, 255, wrong));
  EXPECT_TRUE(SamePixels(wrong, RGBAImage(5, 5, PixelRGBA8{{1, 2, 3, 4}})));
  // An empty source is refused and leaves the empty destination empty.
  RGBAImage untouched;
  EXPECT_FALSE(ConvertRGBToRGBA(RGBImage(), 255, untouched));
  EXPECT_TRUE(untouched.empty());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
