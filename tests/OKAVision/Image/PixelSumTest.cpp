/*
 * Tests SumPixels, the total of 8-bit grey values in a 32-bit unsigned result, against a plain
 * loop, with the vector path forced off and left on, on contiguous images and region views of odd
 * and even sizes, and checks that an overflowing total wraps the same way on both paths.
 */
#include <gtest/gtest.h>

#include "OKAVision/Image/PixelSum.h"
#include "support/ImageTestUtils.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Accumulates in uint32, so it wraps on overflow the same way SumPixels is expected to.
uint32 ReferenceSum(const GrayImage& image) {
  uint32 sum = 0;
  for (int32 y = 0; y < image.height(); ++y) {
    for (int32 x = 0; x < image.width(); ++x) sum += image.at(x, y)[0];
  }
  return sum;
}

TEST(PixelSumTest, SumsEveryPixelOfImagesAndViews) {
  EXPECT_EQ(SumPixels(GrayImage(640, 480, PixelGray8{{255}})), 640u * 480u * 255u);
  EXPECT_EQ(SumPixels(GrayImage()), 0u);
  const int32 sizes[][2] = {{1, 1}, {31, 5}, {32, 4}, {95, 17}};
  for (const auto& size : sizes) {
    for (bool view : {false, true}) {
      const GrayImage image = view ? okaapi_test::RandomRegionView<PixelGray8>(size[0], size[1], 51)
                                   : okaapi_test::RandomImage<PixelGray8>(size[0], size[1], 51);
      uint32 plain = 0;
      {
        // ScopedSimd(false) turns the vector path off until the block ends, so plain is the scalar
        // result and the next call compares the default path with it.
        okaapi_test::ScopedSimd off(false);
        plain = SumPixels(image);
      }
      EXPECT_EQ(plain, ReferenceSum(image));
      EXPECT_EQ(SumPixels(image), plain);
    }
  }
}

TEST(PixelSumTest, WrapsModulo2To32LikeThePlainSum) {
  // 4096 x 4112 pixels of 255 exceed 2^32.
  const GrayImage image(4096, 4112, PixelGray8{{255}});
  // The product is formed in 64 bits and then cut to 32, so both paths must wrap modulo 2^32
  // rather than saturate.
  const uint32 expected = static_cast<uint32>(uint64{4096} * 4112 * 255);
  EXPECT_EQ(SumPixels(image), expected);
  okaapi_test::ScopedSimd off(false);
  EXPECT_EQ(SumPixels(image), expected);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
