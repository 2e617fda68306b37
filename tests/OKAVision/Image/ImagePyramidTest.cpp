#include <gtest/gtest.h>

#include <Eigen/Core>

#include <algorithm>
#include <limits>

#include "OKAVision/Image/GaussianBlur.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "OKAVision/Image/Resize.h"
#include "support/ImageTestUtils.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::RandomImage;
using okaapi_test::SamePixels;

TEST(ImagePyramidTest, HalvingPyramidOfAVgaFrame) {
  const GrayImage frame = RandomImage<PixelGray8>(640, 480, 21);
  GrayImagePyramid pyramid(4, 0.5);
  ASSERT_TRUE(pyramid.build(frame, false, 5, 1.0, false));
  ASSERT_EQ(pyramid.getNumBuiltLevels(), 4u);
  const int32 sizes[4][2] = {{640, 480}, {320, 240}, {160, 120}, {80, 60}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pyramid.getImage(i).width(), sizes[i][0]);
    EXPECT_EQ(pyramid.getImage(i).height(), sizes[i][1]);
  }
  EXPECT_EQ(pyramid.getImage(0).data(), frame.data());  // level 0 shares the frame
  for (std::size_t i = 1; i < 4; ++i) {
    const GrayImage& upper = pyramid.getImage(i - 1);
    const GrayImage& level = pyramid.getImage(i);
    EXPECT_TRUE(level.isContiguous());
    for (int32 y = 0; y < level.height(); y += 7) {
      for (int32 x = 0; x < level.width(); x += 5) {
        const int32 sum = upper.at(2 * x, 2 * y)[0] + upper.at(2 * x + 1, 2 * y)[0] +
                          upper.at(2 * x, 2 * y + 1)[0] + upper.at(2 * x + 1, 2 * y + 1)[0];
        ASSERT_EQ(level.at(x, y)[0], sum >> 2);
      }
    }
  }
  EXPECT_EQ(pyramid.getScales(), (std::vector<double>{1.0, 0.5, 0.25, 0.125}));
  EXPECT_EQ(pyramid.getInvScales(), (std::vector<double>{1.0, 2.0, 4.0, 8.0}));
  EXPECT_EQ(pyramid.getScaleBetween(1, 3), 0.25);
  EXPECT_EQ(pyramid.getScaleBetween(3, 0), 8.0);
  EXPECT_TRUE(pyramid.getImage(4).empty());
}

TEST(ImagePyramidTest, OtherFactorsTakeTheMatchingResizePath) {
  const GrayImage frame = RandomImage<PixelGray8>(640, 480, 22);
  GrayImagePyramid threeQuarters(2, 0.75);
  ASSERT_TRUE(threeQuarters.build(frame, false, 5, 1.0, false));
  GrayImage expected(480, 360, PixelGray8{{0}});
  ASSERT_TRUE(ResizeBilinear(frame, expected));  // the size ratio is the factor here
  EXPECT_TRUE(SamePixels(threeQuarters.getImage(1), expected));

  // 0.66 gives 422 x 316 levels, sizes that meet the 66 % ratio test; they are resampled
  // bilinearly at the factor all the same, since the 66 % path scales by 2/3.
  GrayImagePyramid sixtySix(2, 0.66);
  ASSERT_TRUE(sixtySix.build(frame, false, 5, 1.0, false));
  GrayImage expected66(422, 316, PixelGray8{{0}});
  ASSERT_TRUE(ResizeBilinearByFactor(frame, expected66, 0.66));
  EXPECT_TRUE(SamePixels(sixtySix.getImage(1), expected66));
  for (double bad : {0.0, -0.5, std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(ResizeBilinearByFactor(frame, expected66, bad));
  }

  // An exact 2/3 factor keeps the 66 % path where the sizes meet it (100 x 50 -> 66 x 33).
  const GrayImage small = RandomImage<PixelGray8>(100, 50, 26);
  GrayImagePyramid twoThirds(2, 2.0 / 3.0);
  ASSERT_TRUE(twoThirds.build(small, false, 5, 1.0, false));
  GrayImage expectedTwoThirds(66, 33, PixelGray8{{0}});
  ASSERT_TRUE(ResizeTwoThirds(small, expectedTwoThirds));
  EXPECT_TRUE(SamePixels(twoThirds.getImage(1), expectedTwoThirds));
}

// Intensity centroid of the pixels brighter than 128 in the window around (cx, cy).
Eigen::Vector2d BrightCentroid(const GrayImage& image, double cx, double cy, int radius) {
  double sx = 0, sy = 0, sw = 0;
  for (int y = static_cast<int>(cy) - radius; y <= static_cast<int>(cy) + radius; ++y) {
    for (int x = static_cast<int>(cx) - radius; x <= static_cast<int>(cx) + radius; ++x) {
      if (!image.isInside(x, y)) continue;
      const double w = std::max(0, image.at(x, y)[0] - 128);
      sx += w * x;
      sy += w * y;
      sw += w;
    }
  }
  return {sx / sw, sy / sw};
}

TEST(ImagePyramidTest, LevelContentFollowsTheScaleTables) {
  // Bright blobs on a dark frame: on every level, each blob lies where the scale table puts
  // it. A 0.66 pyramid built with the 2/3 pattern drifted by 1 % of the position per level
  // (3 pixels at the right edge of level 1, more on the coarser levels).
  GrayImage frame(640, 480, PixelGray8{{20}});
  const std::vector<Eigen::Vector2d> blobs = {{60.5, 50.5}, {580.5, 420.5}, {320.5, 240.5},
                                              {600.5, 90.5}};
  for (const Eigen::Vector2d& b : blobs) {
    for (int y = -12; y <= 12; ++y) {
      for (int x = -12; x <= 12; ++x) {
        if (x * x + y * y <= 144) {
          frame.at(static_cast<int>(b.x() - 0.5) + x, static_cast<int>(b.y() - 0.5) + y)[0] = 230;
        }
      }
    }
  }
  for (double factor : {0.5, 0.66, 2.0 / 3.0, 0.75, 0.8}) {
    GrayImagePyramid pyramid(4, factor);
    ASSERT_TRUE(pyramid.build(frame, false, 5, 1.0, false));
    for (std::size_t level = 1; level < pyramid.getNumBuiltLevels(); ++level) {
      const GrayImage& image = pyramid.getImage(level);
      const double s = pyramid.getScale(level);
      for (const Eigen::Vector2d& b : blobs) {
        // The tables map pixel indices (x_level = x_0 * scale), up to each resampler's
        // sub-pixel placement and the truncation of the level sizes.
        const Eigen::Vector2d expected = b * s;
        const Eigen::Vector2d found = BrightCentroid(image, expected.x(), expected.y(),
                                                     static_cast<int>(16 * s) + 3);
        EXPECT_LT((found - expected).norm(), 1.0) << found.transpose() << " found, "
            << "factor " << factor << " level " << level << " blob " << b.transpose();
      }
    }
  }
}

TEST(ImagePyramidTest, ZeroOrOneLevelGivesOnlyTheSource) {
  const GrayImage frame = RandomImage<PixelGray8>(32, 24, 23);
  for (uint8 levels : {uint8{0}, uint8{1}}) {
    GrayImagePyramid pyramid(levels, 0.5);
    ASSERT_TRUE(pyramid.build(frame, false, 5, 1.0, false));
    EXPECT_EQ(pyramid.getNumBuiltLevels(), 1u);
    EXPECT_EQ(pyramid.getScales(), std::vector<double>{1.0});
    EXPECT_EQ(pyramid.getInvScales(), std::vector<double>{1.0});
  }
}

TEST(ImagePyramidTest, LevelsBelowFiveByFiveAreRefused) {
  // 10 x 10 halves to exactly 5 x 5: allowed.
  std::vector<GrayImage> levels;
  EXPECT_TRUE(BuildImagePyramid(RandomImage<PixelGray8>(10, 10, 24), levels, 2, 0.5));
  EXPECT_EQ(levels.back().width(), 5);
  // 40 x 30: 20 x 15, 10 x 7, then 5 x 3 is refused; the levels made so far stay.
  GrayImagePyramid pyramid(5, 0.5);
  EXPECT_FALSE(pyramid.build(RandomImage<PixelGray8>(40, 30, 25), false, 5, 1.0, false));
  ASSERT_EQ(pyramid.getNumBuiltLevels(), 3u);
  EXPECT_EQ(pyramid.getImage(2).height(), 7);
  EXPECT_EQ(pyramid.getScales().size(), 5u);
}

TEST(ImagePyramidTest, BadInputIsRefused) {
  std::vector<GrayImage> levels;
  EXPECT_FALSE(BuildImagePyramid(GrayImage(), levels, 4, 0.5));
  EXPECT_TRUE(levels.empty());
  const GrayImage frame = RandomImage<PixelGray8>(32, 32, 26);
  for (double factor : {std::numeric_limits<double>::quiet_NaN(), 0.0, -0.5, 1e12}) {
    levels.clear();
    EXPECT_FALSE(BuildImagePyramid(frame, levels, 3, factor)) << factor;
    EXPECT_EQ(levels.size(), 1u);
  }
  // A pre-blur that cannot run (unsupported kernel, sigma 0) builds nothing.
  GrayImagePyramid pyramid(3, 0.5);
  EXPECT_FALSE(pyramid.build(frame, true, 4, 1.0, false));
  EXPECT_FALSE(pyramid.build(frame, true, 5, 0.0, false));
  EXPECT_EQ(pyramid.getNumBuiltLevels(), 0u);
}

TEST(ImagePyramidTest, BuildAppendsToTheCallersList) {
  std::vector<GrayImage> levels(1);
  ASSERT_TRUE(BuildImagePyramid(RandomImage<PixelGray8>(64, 64, 27), levels, 3, 0.5));
  ASSERT_EQ(levels.size(), 4u);
  EXPECT_TRUE(levels[0].empty());
  EXPECT_EQ(levels[3].width(), 16);
}

TEST(ImagePyramidTest, PreBlurredLevelZeroKeepsItsZeroFrameAndRebuildsIdentically) {
  const GrayImage frame = RandomImage<PixelGray8>(64, 48, 28);
  GrayImagePyramid pyramid(3, 0.5);
  ASSERT_TRUE(pyramid.build(frame, true, 5, 1.0, false));
  GrayImage blurred;
  GaussianBlur(frame, blurred, 5, 1.0, false);
  const GrayImage first = pyramid.getImage(0);
  EXPECT_NE(first.data(), frame.data());
  EXPECT_TRUE(SamePixels(first, blurred));
  for (int32 x = 0; x < 64; ++x) EXPECT_EQ(first.at(x, 1)[0], 0);
  for (int32 y = 0; y < 48; ++y) EXPECT_EQ(first.at(62, y)[0], 0);
  const GrayImage second = pyramid.getImage(2);
  // A second build reuses the workspace and gives the same levels in new images.
  ASSERT_TRUE(pyramid.build(frame, true, 5, 1.0, false));
  EXPECT_TRUE(SamePixels(pyramid.getImage(0), first));
  EXPECT_TRUE(SamePixels(pyramid.getImage(2), second));
  EXPECT_NE(pyramid.getImage(0).data(), first.data());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
