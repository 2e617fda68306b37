#include "OKAVision/Image/AntiAliasing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "OKAVision/Image/Drawing.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

const PixelRGB8 kBlack{{0, 0, 0}};
const PixelRGB8 kWhite{{255, 255, 255}};

TEST(AntiAliasingTest, GaussianTapsMatchTheClosedForm) {
  const std::array<float, 3> taps = MakeGaussianTaps3(0.5f);
  const double e4 = std::exp(-4.0);
  const double e2 = std::exp(-2.0);
  EXPECT_NEAR(taps[0], e4 / (2 * e4 + e2), 1e-6);
  EXPECT_NEAR(taps[1], e2 / (2 * e4 + e2), 1e-6);
  EXPECT_EQ(taps[0], taps[2]);
  EXPECT_NEAR(taps[0], 0.106507, 1e-6);
  EXPECT_NEAR(taps[1], 0.786986, 1e-6);
  EXPECT_NEAR(taps[0] + taps[1] + taps[2], 1.0f, 1e-6f);

  // Wider sigmas flatten the taps; unusable sigmas give the identity kernel.
  const std::array<float, 3> wide = MakeGaussianTaps3(5.0f);
  EXPECT_GT(wide[0], 0.3f);
  for (float bad : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity(), 1e-30f}) {
    const std::array<float, 3> identity = MakeGaussianTaps3(bad);
    EXPECT_EQ(identity[0], 0.0f) << bad;
    EXPECT_EQ(identity[1], 1.0f) << bad;
    EXPECT_EQ(identity[2], 0.0f) << bad;
  }
}

TEST(AntiAliasingTest, ContextHoldsTheNormalisedThreeByThreeWeights) {
  RGBImage image(4, 4, kBlack);
  const AntiAliasContext context = MakeAntiAliasContext(image, kWhite, 1);
  EXPECT_EQ(context.image, &image);
  EXPECT_NEAR(context.centreWeight, 0.619347, 1e-6);
  EXPECT_EQ(context.weights[1][1], 0.0f);
  float total = context.centreWeight;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      total += context.weights[j][i];
      if (i == 1 && j == 1) continue;
      const double expected = (i == 1 || j == 1) ? 0.083820 : 0.011344;
      EXPECT_NEAR(context.weights[j][i], expected, 1e-6) << i << "," << j;
    }
  }
  EXPECT_NEAR(total, 1.0f, 1e-6f);
}

TEST(AntiAliasingTest, BlendMixesTheColourWithTheNeighbours) {
  RGBImage image(10, 10, kBlack);
  const AntiAliasContext context = MakeAntiAliasContext(image, kWhite, 1);
  BlendPixelAntiAliased(context, 5, 5);
  EXPECT_EQ(image.at(5, 5), (PixelRGB8{{157, 157, 157}}));  // 255 x 0.619347, truncated
  BlendPixelAntiAliased(context, 6, 5);
  EXPECT_EQ(image.at(6, 5), (PixelRGB8{{170, 170, 170}}));  // + 157 x 0.083820 = 13
  BlendPixelAntiAliased(context, 5, 5);                     // its own old value does not count
  EXPECT_EQ(image.at(5, 5), (PixelRGB8{{171, 171, 171}}));  // 157 + (int)(170 x 0.083820)

  // On a white image a white blend loses a little to the truncated terms: 4 x 2 + 4 x 21 + 157.
  RGBImage white(5, 5, kWhite);
  BlendPixelAntiAliased(MakeAntiAliasContext(white, kWhite, 1), 2, 2);
  EXPECT_EQ(white.at(2, 2)[0], 249);
  // Corners and outside points: only neighbours inside count; nothing is written outside.
  RGBImage small(3, 3, kBlack);
  const AntiAliasContext smallContext = MakeAntiAliasContext(small, PixelRGB8{{0, 100, 255}}, 1);
  BlendPixelAntiAliased(smallContext, 0, 0);
  EXPECT_EQ(small.at(0, 0), (PixelRGB8{{0, 61, 157}}));
  BlendPixelAntiAliased(smallContext, -1, 3);
  BlendPixelAntiAliased(smallContext, 3, 3);
  BlendPixelAntiAliased(AntiAliasContext{}, 1, 1);  // no image: nothing happens
}

TEST(AntiAliasingTest, AntiAliasedLinesBlendTwoPixelsAcrossTheLine) {
  // A horizontal line at y = 4 on black: each column blends rows 4 and 5, from left to right.
  RGBImage image(12, 10, kBlack);
  ASSERT_TRUE(DrawLine(image, Point2i{1, 4}, Point2i{9, 4}, kWhite, 1, true));
  for (int32 x = 1; x <= 9; ++x) {
    EXPECT_GE(image.at(x, 4)[0], 157) << x;
    EXPECT_GE(image.at(x, 5)[0], 157) << x;
    EXPECT_EQ(image.at(x, 3)[0], 0) << x;
    EXPECT_EQ(image.at(x, 6)[0], 0) << x;
  }
  EXPECT_EQ(image.at(0, 4)[0], 0);
  EXPECT_EQ(image.at(10, 4)[0], 0);

  // A steep line swaps the roles: columns 3 and 4 along rows 1 to 8.
  RGBImage steep(10, 10, kBlack);
  ASSERT_TRUE(DrawLine(steep, Point2i{3, 1}, Point2i{3, 8}, kWhite, 1, true));
  for (int32 y = 1; y <= 8; ++y) {
    EXPECT_GT(steep.at(3, y)[0], 0) << y;
    EXPECT_GT(steep.at(4, y)[0], 0) << y;
    EXPECT_EQ(steep.at(2, y)[0], 0) << y;
  }

  // Drawn on a view, an anti-aliased line clipped at every edge never writes outside it.
  RGBImage frame(24, 24, kBlack);
  RGBImage view = frame.getROI(2, 2, 20, 20);
  ASSERT_TRUE(DrawLine(view, Point2i{-30, 19}, Point2i{50, 0}, kWhite, 3, true));
  ASSERT_TRUE(
      DrawLine(view, Eigen::Vector2f(19.4f, -3.0f), Eigen::Vector2f(0.2f, 40.0f), kWhite, 1, true));
  for (int32 y = 0; y < 24; ++y) {
    for (int32 x = 0; x < 24; ++x) {
      const bool border = x < 2 || y < 2 || x >= 22 || y >= 22;
      if (border) {
        ASSERT_EQ(frame.at(x, y), kBlack) << x << "," << y;
      }
    }
  }
}

TEST(AntiAliasingTest, SegmentWalkIgnoresUnusableEnds) {
  RGBImage image(8, 8, kBlack);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  DrawAntiAliasedSegment(image, Eigen::Vector2f(nan, 1.0f), Eigen::Vector2f(4.0f, 4.0f), kWhite, 1);
  DrawAntiAliasedSegment(image, Eigen::Vector2f(1.0f, 1.0f), Eigen::Vector2f(4.0f, 1e20f), kWhite,
                         1);
  for (int32 y = 0; y < 8; ++y) {
    for (int32 x = 0; x < 8; ++x) ASSERT_EQ(image.at(x, y), kBlack);
  }
  DrawAntiAliasedSegment(image, Eigen::Vector2f(1.0f, 1.0f), Eigen::Vector2f(6.0f, 1.0f), kWhite,
                         1);
  EXPECT_EQ(image.at(1, 1), (PixelRGB8{{157, 157, 157}}));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
