/*
 * Tests the image downscaling and upscaling functions: the half-size block mean, the two-thirds
 * weighted pattern, bilinear sampling with accumulated source positions, and the `Resize`
 * dispatcher that picks one of them from the size ratio. Hand-computed pixels pin each path's
 * rounding. A plain per-pixel reference formula is checked against both the plain and the SIMD
 * build paths. Region views on both sides check that only the destination view is written. Refused
 * inputs must leave the destination unchanged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "OKAVision/Image/Resize.h"
#include "support/ImageTestUtils.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::PlainAndSimd;
using okaapi_test::RandomImage;
using okaapi_test::RandomRegionView;
using okaapi_test::SamePixels;

// Builds a whole image with every channel of every pixel set to `value`. It is used both as a
// destination and as an expected uniform result.
template <typename P>
Image<P> Allocated(int32 width, int32 height, uint8 value = 0) {
  P pixel{};
  for (int c = 0; c < P::kChannels; ++c) pixel[c] = value;
  return Image<P>(width, height, pixel);
}

TEST(ResizeHalfTest, EachPixelIsTheTruncatedMeanOfItsBlock) {
  GrayImage src = RandomImage<PixelGray8>(7, 7, 11);
  // Fixes the top-left 2x2 block so one output pixel has a known value. The sum is 1 + 2 + 3 + 5 =
  // 11.
  src.at(0, 0)[0] = 1;
  src.at(1, 0)[0] = 2;
  src.at(0, 1)[0] = 3;
  src.at(1, 1)[0] = 5;
  GrayImage dst = Allocated<PixelGray8>(3, 3);
  ASSERT_TRUE(Resize(src, dst));
  EXPECT_EQ(dst.at(0, 0)[0], 2);  // 11 / 4 truncated
  for (int32 y = 0; y < 3; ++y) {
    for (int32 x = 0; x < 3; ++x) {
      const int32 sum = src.at(2 * x, 2 * y)[0] + src.at(2 * x + 1, 2 * y)[0] +
                        src.at(2 * x, 2 * y + 1)[0] + src.at(2 * x + 1, 2 * y + 1)[0];
      EXPECT_EQ(dst.at(x, y)[0], sum >> 2);
    }
  }
  // Column 6 and row 6 do not contribute.
  GrayImage changed = src.clone();
  // A 7x7 source halves to 3x3, whose blocks cover only columns and rows 0 to 5. Saturating column
  // 6 and row 6 must therefore leave the output unchanged.
  for (int32 i = 0; i < 7; ++i) changed.at(6, i)[0] = changed.at(i, 6)[0] = 255;
  GrayImage dst2 = Allocated<PixelGray8>(3, 3);
  ASSERT_TRUE(Resize(changed, dst2));
  EXPECT_TRUE(SamePixels(dst, dst2));
}

TEST(ResizeHalfTest, RgbChannelsAreReducedSeparately) {
  // A 4x2 source halves to 2x1, so the left output pixel averages the hand-set 2x2 block per
  // channel. That gives 100/4 = 25, 350/4 = 87 truncated, and 6/4 = 1. The right block stays all
  // zero.
  RGBImage src = Allocated<PixelRGB8>(4, 2);
  const uint8 values[4][3] = {{10, 200, 0}, {20, 100, 1}, {30, 0, 2}, {40, 50, 3}};
  src.at(0, 0) = PixelRGB8{{values[0][0], values[0][1], values[0][2]}};
  src.at(1, 0) = PixelRGB8{{values[1][0], values[1][1], values[1][2]}};
  src.at(0, 1) = PixelRGB8{{values[2][0], values[2][1], values[2][2]}};
  src.at(1, 1) = PixelRGB8{{values[3][0], values[3][1], values[3][2]}};
  RGBImage dst = Allocated<PixelRGB8>(2, 1);
  ASSERT_TRUE(Resize(src, dst));
  EXPECT_EQ(dst.at(0, 0), (PixelRGB8{{25, 87, 1}}));
  EXPECT_EQ(dst.at(1, 0), (PixelRGB8{{0, 0, 0}}));
}

TEST(ResizeTwoThirdsTest, NineToFiveUsesTheDocumentedSourcePairs) {
  // Columns and rows: 0 <- (0, 2), 1 <- (2, 3), 2 <- (3, 5), 3 <- (5, 6), 4 <- (6, 8).
  const int32 pairs[5][2] = {{0, 2}, {2, 3}, {3, 5}, {5, 6}, {6, 8}};
  const GrayImage src = RandomImage<PixelGray8>(9, 9, 12);
  GrayImage dst = Allocated<PixelGray8>(5, 5);
  ASSERT_TRUE(Resize(src, dst));
  for (int32 y = 0; y < 5; ++y) {
    for (int32 x = 0; x < 5; ++x) {
      // Each output column or row takes the pair listed for its index. The corner sample gets
      // weight 1, the two edge samples get weight 2 and the far sample gets weight 4, for a total
      // of 9.
      const int32 x0 = pairs[x][0], x1 = pairs[x][1], y0 = pairs[y][0], y1 = pairs[y][1];
      const int32 sum =
          src.at(x0, y0)[0] + 2 * src.at(x1, y0)[0] + 2 * src.at(x0, y1)[0] + 4 * src.at(x1, y1)[0];
      // 3641/32768 is close to 1/9, and adding 16384 rounds the Q15 product to the nearest
      // integer.
      EXPECT_EQ(dst.at(x, y)[0], (sum * 3641 + 16384) >> 15) << x << "," << y;
    }
  }
  // A column ramp 0, 10, ..., 80 gives the rounded weighted means.
  GrayImage ramp = Allocated<PixelGray8>(9, 9);
  for (int32 y = 0; y < 9; ++y) {
    for (int32 x = 0; x < 9; ++x) ramp.at(x, y)[0] = static_cast<uint8>(10 * x);
  }
  ASSERT_TRUE(ResizeTwoThirds(ramp, dst));
  // Along a row the ramp gives (v0 + 2*v1)/3. Column 0 gives (0 + 40)/3 = 13.3, so 13. Column 1
  // gives (20 + 60)/3 = 26.7, so 27. The other columns follow the same way.
  const uint8 expected[5] = {13, 27, 43, 57, 73};
  for (int32 x = 0; x < 5; ++x) EXPECT_EQ(dst.at(x, 2)[0], expected[x]);
}

TEST(ResizeTwoThirdsTest, UniformSourceStaysUniformIncludingClampedEdges) {
  // Widths and heights of the form 3j + 2 need the index past the edge for the last column/row.
  const int32 sizes[][2] = {{9, 9}, {8, 8}, {50, 11}, {5, 5}, {32, 20}};
  for (const auto& size : sizes) {
    for (uint8 value : {uint8{0}, uint8{1}, uint8{128}, uint8{255}}) {
      const GrayImage src = Allocated<PixelGray8>(size[0], size[1], value);
      // The 66 % sizes are 9 to 5, 8 to 5, 50 to 33, 11 to 7, 5 to 3, 32 to 21 and 20 to 13. For
      // value 255 the weighted sum is 9 * 255 = 2295, and (2295 * 3641 + 16384) >> 15 = 255, so
      // rounding keeps uniform images exact.
      GrayImage dst = Allocated<PixelGray8>(size[0] * 66 / 100, size[1] * 66 / 100);
      ASSERT_TRUE(ResizeTwoThirds(src, dst));
      EXPECT_TRUE(SamePixels(dst, Allocated<PixelGray8>(dst.width(), dst.height(), value)))
          << size[0] << "x" << size[1] << " value " << int(value);
      const RGBImage rgbSrc = Allocated<PixelRGB8>(size[0], size[1], value);
      RGBImage rgbDst = Allocated<PixelRGB8>(dst.width(), dst.height());
      ASSERT_TRUE(ResizeTwoThirds(rgbSrc, rgbDst));
      EXPECT_TRUE(SamePixels(rgbDst, Allocated<PixelRGB8>(dst.width(), dst.height(), value)));
    }
  }
}

TEST(ResizeTwoThirdsTest, RgbAppliesThePatternToWholePixels) {
  // Each RGB channel must equal the gray result of that channel reduced on its own. This proves
  // the weights are applied per channel to the same source positions.
  const RGBImage src = RandomImage<PixelRGB8>(9, 6, 13);
  RGBImage dst = Allocated<PixelRGB8>(5, 3);
  ASSERT_TRUE(ResizeTwoThirds(src, dst));
  for (int c = 0; c < 3; ++c) {
    GrayImage plane = Allocated<PixelGray8>(9, 6);
    for (int32 y = 0; y < 6; ++y) {
      for (int32 x = 0; x < 9; ++x) plane.at(x, y)[0] = src.at(x, y)[c];
    }
    GrayImage reduced = Allocated<PixelGray8>(5, 3);
    ASSERT_TRUE(ResizeTwoThirds(plane, reduced));
    for (int32 y = 0; y < 3; ++y) {
      for (int32 x = 0; x < 5; ++x) EXPECT_EQ(dst.at(x, y)[c], reduced.at(x, y)[0]);
    }
  }
}

TEST(ResizeBilinearTest, SamplesAccumulatedPositionsWithoutHalfPixelOffset) {
  // 75 %: destination column 1 samples 4/3 between source columns 1 and 2; the accumulated
  // fraction is 0.33333333333333326, so 90 * fx truncates to 29.
  GrayImage src = Allocated<PixelGray8>(8, 4);
  src.at(2, 0)[0] = 90;
  GrayImage dst = Allocated<PixelGray8>(6, 3);
  // A 6x3 destination from 8x4 goes through `Resize`, which must give the same pixels as calling
  // `ResizeBilinear` directly.
  ASSERT_TRUE(Resize(src, dst));
  EXPECT_EQ(dst.at(1, 0)[0], 29);
  GrayImage direct = Allocated<PixelGray8>(6, 3);
  ASSERT_TRUE(ResizeBilinear(src, direct));
  EXPECT_TRUE(SamePixels(dst, direct));
}

TEST(ResizeBilinearTest, EnlargementTakesTheEdgePixelPastTheLastColumnAndRow) {
  GrayImage src = Allocated<PixelGray8>(2, 2);
  src.at(0, 0)[0] = 0;
  src.at(1, 0)[0] = 100;
  src.at(0, 1)[0] = 200;
  src.at(1, 1)[0] = 50;
  // Enlarging 2x2 to 4x4 steps by 0.5. Positions 1.0 and 1.5 clamp the right neighbour to column
  // 1, so the last two columns repeat. Row 1 samples y = 0.5. For example, at x = 1 the top value
  // is 50, the bottom value is 125, and the result is 87.5, truncated to 87.
  GrayImage dst = Allocated<PixelGray8>(4, 4);
  ASSERT_TRUE(ResizeBilinear(src, dst));
  const uint8 expected[4][4] = {
      {0, 50, 100, 100}, {100, 87, 75, 75}, {200, 125, 50, 50}, {200, 125, 50, 50}};
  for (int32 y = 0; y < 4; ++y) {
    for (int32 x = 0; x < 4; ++x) EXPECT_EQ(dst.at(x, y)[0], expected[y][x]) << x << "," << y;
  }
  // Equal sizes copy the image.
  const RGBImage rgb = RandomImage<PixelRGB8>(7, 5, 14);
  RGBImage same = Allocated<PixelRGB8>(7, 5);
  // When source and destination sizes are equal, the output must be an exact copy of the source.
  ASSERT_TRUE(Resize(rgb, same));
  EXPECT_TRUE(SamePixels(rgb, same));
}

TEST(ResizeBilinearTest, RgbaHalfSizeReadsTheTopLeftPixelOfEachBlock) {
  const RGBAImage src = RandomImage<PixelRGBA8>(8, 6, 15);
  RGBAImage dst = Allocated<PixelRGBA8>(4, 3);
  // For RGBA, `Resize` at exactly half size does not average blocks. The step is exactly 2, so
  // every fraction is 0 and each output pixel is the top-left pixel of its block.
  ASSERT_TRUE(Resize(src, dst));
  for (int32 y = 0; y < 3; ++y) {
    for (int32 x = 0; x < 4; ++x) EXPECT_EQ(dst.at(x, y), src.at(2 * x, 2 * y));
  }
}

// Bilinear sampling as its formula reads, pixel by pixel, with positions accumulated from (0, 0).
template <typename P>
Image<P> ReferenceBilinear(const Image<P>& src, Image<P> dst, double rx, double ry) {
  // Positions are summed step by step rather than computed as `x * rx`. This keeps the same
  // floating rounding as the code under test, for example the 0.33333333333333326 fraction noted
  // above.
  double sy = 0.0;
  for (int32 y = 0; y < dst.height(); ++y, sy += ry) {
    // Both neighbours are clamped to the last row or column, so positions at or past the edge
    // repeat the edge pixel.
    const int32 y0 = std::min(static_cast<int32>(std::floor(sy)), src.height() - 1);
    const int32 y1 = std::min(y0 + 1, src.height() - 1);
    const double fy = sy - std::floor(sy);
    double sx = 0.0;
    for (int32 x = 0; x < dst.width(); ++x, sx += rx) {
      const int32 x0 = std::min(static_cast<int32>(std::floor(sx)), src.width() - 1);
      const int32 x1 = std::min(x0 + 1, src.width() - 1);
      const double fx = sx - std::floor(sx);
      for (int c = 0; c < P::kChannels; ++c) {
        const double t = src.at(x0, y0)[c] + (src.at(x1, y0)[c] - src.at(x0, y0)[c]) * fx;
        const double b = src.at(x0, y1)[c] + (src.at(x1, y1)[c] - src.at(x0, y1)[c]) * fx;
        // The value is truncated, not rounded, through the int32 cast. `dst` is taken by value, so
        // the caller's buffer is filled in this copy and returned.
        dst.at(x, y)[c] = static_cast<uint8>(static_cast<int32>(t + (b - t) * fy));
      }
    }
  }
  return dst;
}

struct BilinearCase {
  int32 srcWidth, srcHeight, dstWidth, dstHeight;
  // `factor` doubles as a switch. When it is positive the same step `1/factor` is used on both
  // axes, whatever the destination size.
  double factor;  // > 0: ResizeBilinearByFactor, else ResizeBilinear
};

// Both paths give the formula's pixels for reductions, enlargements, equal sizes, widths below
// and around a vector step, columns whose 4-byte reads would pass the row's end, and views.
template <typename P>
void CheckBilinearEqualsFormula() {
  // The cases cover reductions, enlargements, equal sizes and the 1x1 source. They also cover a
  // 300-wide, 7-high source with a 16-wide target, and narrow destinations below and around a
  // vector step.
  const BilinearCase cases[] = {
      {640, 480, 422, 316, 0.66}, {97, 61, 64, 40, 0.66},  {37, 23, 24, 15, 0.66},
      {12, 9, 7, 5, 0.66},        {640, 480, 400, 300, 0}, {31, 17, 80, 45, 0},
      {9, 9, 9, 9, 0},            {5, 3, 17, 11, 0},       {101, 37, 33, 12, 0},
      {64, 48, 108, 81, 1.7},     {50, 40, 15, 12, 0.3},   {1, 1, 3, 2, 0},
      {300, 7, 16, 3, 0},         {8, 2, 40, 2, 0},        {200, 50, 40, 10, 0.2},
      {640, 480, 100, 75, 0}};
  for (const BilinearCase& c : cases) {
    for (bool view : {false, true}) {
      // The seed depends only on the case sizes, so the plain image and the view hold the same
      // random pixels for a case.
      const unsigned seed = static_cast<unsigned>(c.srcWidth * 7 + c.dstWidth);
      const Image<P> src = view ? RandomRegionView<P>(c.srcWidth, c.srcHeight, seed)
                                : RandomImage<P>(c.srcWidth, c.srcHeight, seed);
      const double rx = c.factor > 0 ? 1.0 / c.factor
                                     : static_cast<double>(c.srcWidth) / c.dstWidth;
      const double ry = c.factor > 0 ? 1.0 / c.factor
                                     : static_cast<double>(c.srcHeight) / c.dstHeight;
      const Image<P> expected =
          ReferenceBilinear(src, Allocated<P>(c.dstWidth, c.dstHeight, 3), rx, ry);
      for (bool simd : {false, true}) {
        okaapi_test::ScopedSimd setting(simd);
        // The destination is a view with a 2-pixel margin inside a parent filled with 3. The
        // whole-image run uses the top-left corner of the same kind of parent.
        Image<P> parent = Allocated<P>(c.dstWidth + 4, c.dstHeight + 4, 3);
        Image<P> dst = parent.getROI(view ? 2 : 0, view ? 2 : 0, c.dstWidth, c.dstHeight);
        bool done = false;
        if constexpr (P::kChannels == 1) {
          done = c.factor > 0 ? ResizeBilinearByFactor(src, dst, c.factor) : ResizeBilinear(src, dst);
        } else {
          // `ResizeBilinearByFactor` is called only for single-channel images, so factor cases are
          // skipped for RGB and RGBA.
          if (c.factor > 0) continue;
          done = ResizeBilinear(src, dst);
        }
        EXPECT_TRUE(done);
        EXPECT_TRUE(SamePixels(dst, expected))
            << P::kChannels << " channels " << c.srcWidth << "x" << c.srcHeight << " -> "
            << c.dstWidth << "x" << c.dstHeight << " factor " << c.factor << " view " << view
            << " simd " << simd;
      }
    }
  }
}

TEST(ResizeBilinearTest, BothPathsEqualTheFormula) {
  CheckBilinearEqualsFormula<PixelGray8>();
  CheckBilinearEqualsFormula<PixelRGB8>();
  CheckBilinearEqualsFormula<PixelRGBA8>();
}

TEST(ResizeTest, DispatcherPicksThePathFromTheSizeRatio) {
  const GrayImage src = RandomImage<PixelGray8>(90, 60, 16);
  const struct {
    int32 width, height;
    bool (*path)(const GrayImage&, GrayImage&);
  } cases[] = {{45, 30, &ResizeHalf},          {59, 39, &ResizeTwoThirds},
               {67, 45, &ResizeThreeQuarters}, {45, 31, &ResizeBilinear},
               {59, 30, &ResizeBilinear},      {120, 80, &ResizeBilinear}};
  for (const auto& c : cases) {
    GrayImage viaResize = Allocated<PixelGray8>(c.width, c.height);
    GrayImage direct = Allocated<PixelGray8>(c.width, c.height);
    ASSERT_TRUE(Resize(src, viaResize));
    ASSERT_TRUE(c.path(src, direct));
    EXPECT_TRUE(SamePixels(viaResize, direct)) << c.width << "x" << c.height;
  }
}

TEST(ResizeTest, EmptyOrUnfitImagesAreRefusedWithoutWriting) {
  const GrayImage src = RandomImage<PixelGray8>(10, 10, 17);
  GrayImage empty;
  // The destination is prefilled with 9. Lines below check that every refused call leaves it
  // unchanged.
  GrayImage dst = Allocated<PixelGray8>(5, 5, 9);
  EXPECT_FALSE(Resize(empty, dst));
  EXPECT_FALSE(ResizeBilinear(empty, dst));
  EXPECT_FALSE(ResizeHalf(empty, dst));
  EXPECT_FALSE(ResizeTwoThirds(empty, dst));
  EXPECT_FALSE(ResizeThreeQuarters(empty, dst));
  EXPECT_FALSE(Resize(src, empty));
  RGBAImage rgbaEmpty;
  EXPECT_FALSE(Resize(RandomImage<PixelRGBA8>(4, 4, 1), rgbaEmpty));
  // A half-size destination larger than half the source would read past it.
  GrayImage tooLarge = Allocated<PixelGray8>(6, 5, 9);
  EXPECT_FALSE(ResizeHalf(src, tooLarge));
  // The 66 % path needs at least 3 source rows.
  GrayImage low = Allocated<PixelGray8>(3, 1, 9);
  // A 5x2 source has only 2 rows, which is below the 3 rows the 66 % path needs.
  EXPECT_FALSE(ResizeTwoThirds(RandomImage<PixelGray8>(5, 2, 2), low));
  EXPECT_TRUE(SamePixels(dst, Allocated<PixelGray8>(5, 5, 9)));
  EXPECT_TRUE(SamePixels(tooLarge, Allocated<PixelGray8>(6, 5, 9)));
  EXPECT_TRUE(SamePixels(low, Allocated<PixelGray8>(3, 1, 9)));
  // A 1-pixel-high destination is fine for the half path.
  GrayImage line = Allocated<PixelGray8>(5, 1);
  // A 10x3 source to 5x1 is accepted: the single output row needs only source rows 0 and 1.
  EXPECT_TRUE(Resize(RandomImage<PixelGray8>(10, 3, 3), line));
}

// The 50 % and 66 % fast paths give the same pixels with and without AVX2, for whole images and
// region views on both sides (nothing is written outside the destination view).
template <typename P>
void CheckFastPathsAgree() {
  const int32 sizes[][2] = {{7, 7}, {9, 9}, {33, 17}, {64, 48}, {101, 37}, {50, 50}, {3, 300}};
  for (const auto& size : sizes) {
    for (bool view : {false, true}) {
      const Image<P> src =
          view ? RandomRegionView<P>(size[0], size[1], 18) : RandomImage<P>(size[0], size[1], 18);
      for (int32 percent : {50, 66}) {
        // With integer division, 7x7 at 66 % gives 4x4, and 3x300 gives 1x150 and 1x198.
        const int32 dw = size[0] * percent / 100;
        const int32 dh = size[1] * percent / 100;
        if (dw == 0 || dh == 0) continue;
        bool equal = false;
        PlainAndSimd(
            [&] {
              Image<P> parent = Allocated<P>(dw + 4, dh + 4, 1);
              Image<P> dst = parent.getROI(view ? 2 : 0, view ? 2 : 0, dw, dh);
              EXPECT_TRUE(Resize(src, dst));
              // The whole parent is returned, so the margin pixels around the view are part of the
              // plain-versus-SIMD comparison.
              return parent;
            },
            &equal);
        EXPECT_TRUE(equal) << P::kChannels << " channels " << size[0] << "x" << size[1] << " "
                           << percent << "% view " << view;
      }
    }
  }
}

TEST(ResizeTest, Avx2FastPathsEqualPlainOnOddSizesAndViews) {
  CheckFastPathsAgree<PixelGray8>();
  CheckFastPathsAgree<PixelRGB8>();
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
