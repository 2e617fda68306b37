/*
 * Tests bilinear sampling of a gray image at fractional positions. The fractions are Q15 weights
 * taken from `x * 32768`, masked to 15 bits. Tests check which positions are refused and that a
 * refused call leaves the output byte unchanged. Region views must sample like an owned copy.
 */
#include <gtest/gtest.h>

#include <limits>

#include "OKAVision/Image/SampleBilinear.h"
#include "support/ImageTestUtils.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

GrayImage TenByTen() {
  // Each pixel is 20*x + y, which stays at or below 189, so every pixel's column and row can be
  // read back from its value.
  GrayImage image(10, 10, PixelGray8{{0}});
  for (int32 y = 0; y < 10; ++y) {
    for (int32 x = 0; x < 10; ++x) image.at(x, y)[0] = static_cast<uint8>(20 * x + y);
  }
  return image;
}

TEST(SampleBilinearTest, KnownPositions) {
  const GrayImage image = TenByTen();
  const struct {
    double x, y;
    int expected;  // -1: not sampled
  } cases[] = {
      {2.5, 3.0, (image.at(2, 3)[0] * 16384 + image.at(3, 3)[0] * 16384) >> 15},  // half and half
      {8.0, 1.0, image.at(8, 1)[0]},
      {0.0, 0.0, image.at(0, 0)[0]},
      // (int)(-0.5) is 0 and (int64)(-16384) & 0x7FFF is 16384: column 0 with fraction 0.5.
      {-0.5, 1.0, (image.at(0, 1)[0] * 16384 + image.at(1, 1)[0] * 16384) >> 15},
      {9.0, 1.0, -1},
      {1.0, 9.0, -1},
      {-1.0, 1.0, -1},
      {1.0, -1.5, -1},
      {std::numeric_limits<double>::quiet_NaN(), 1.0, -1},
      {1.0, std::numeric_limits<double>::infinity(), -1},
      {-1e300, 1.0, -1},
  };
  for (const auto& c : cases) {
    uint8 out = 123;
    // `out` starts at 123 so a refused sample can be seen not to write it. A position is accepted
    // only when its right and lower neighbours both exist, so x or y of 9.0 in a 10-pixel image is
    // refused.
    const bool sampled = SampleBilinear(image, c.x, c.y, out);
    EXPECT_EQ(sampled, c.expected >= 0) << c.x << "," << c.y;
    EXPECT_EQ(out, c.expected >= 0 ? c.expected : 123) << c.x << "," << c.y;
  }
}

TEST(SampleBilinearTest, WeightsFollowTheQ15Formula) {
  const GrayImage image = TenByTen();
  const double x = 3.3;
  const double y = 5.71;
  // For x = 3.3 and y = 5.71 the samples are columns 3 and 4 and rows 5 and 6. Each product of two
  // Q15 weights is shifted back to Q15 before it multiplies a pixel.
  const uint32 fx = static_cast<uint32>(static_cast<int64>(x * 32768) & 0x7FFF);
  const uint32 fy = static_cast<uint32>(static_cast<int64>(y * 32768) & 0x7FFF);
  const uint32 expected =
      (((fy * fx) >> 15) * image.at(4, 6)[0] + (((32768 - fy) * fx) >> 15) * image.at(4, 5)[0] +
       (((32768 - fy) * (32768 - fx)) >> 15) * image.at(3, 5)[0] +
       (((32768 - fx) * fy) >> 15) * image.at(3, 6)[0]) >>
      15;
  uint8 out = 0;
  ASSERT_TRUE(SampleBilinear(image, x, y, out));
  EXPECT_EQ(out, expected);
  // A uniform 255 image loses a little to the truncated weights but never wraps.
  const GrayImage white(4, 4, PixelGray8{{255}});
  ASSERT_TRUE(SampleBilinear(white, 1.37, 1.61, out));
  // The four truncated weights sum to slightly under 32768, so 255 can come out a little lower but
  // never overflows.
  EXPECT_GE(out, 253);
}

TEST(SampleBilinearTest, RegionViewsAndEmptyImages) {
  const GrayImage view = okaapi_test::RandomRegionView<PixelGray8>(6, 5, 31);
  const GrayImage copy = view.clone();
  for (double y = 0.0; y < 4.0; y += 0.37) {
    for (double x = 0.0; x < 5.0; x += 0.41) {
      uint8 a = 0, b = 1;
      ASSERT_TRUE(SampleBilinear(view, x, y, a));
      ASSERT_TRUE(SampleBilinear(copy, x, y, b));
      ASSERT_EQ(a, b);
    }
  }
  uint8 out = 7;
  EXPECT_FALSE(SampleBilinear(GrayImage(), 0.0, 0.0, out));
  // A 1x1 image has no second column or row to interpolate with, so even (0, 0) is refused.
  EXPECT_FALSE(SampleBilinear(GrayImage(1, 1, PixelGray8{{9}}), 0.0, 0.0, out));
  EXPECT_EQ(out, 7);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
