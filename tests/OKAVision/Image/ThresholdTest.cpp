/*
 * Tests binary thresholding of gray images. A pixel becomes 255 only when it is strictly above the
 * threshold, and 0 otherwise. The plain and AVX2 paths must agree on odd widths and region views,
 * and thresholding in place must match the out-of-place result. Mismatched or empty images are
 * refused without any write.
 */
#include <gtest/gtest.h>

#include "OKAVision/Image/Threshold.h"
#include "support/ImageTestUtils.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::PlainAndSimd;
using okaapi_test::RandomImage;
using okaapi_test::RandomRegionView;

TEST(ThresholdTest, MarksOnlyValuesAboveTheThreshold) {
  GrayImage src(256, 1, PixelGray8{{0}});
  for (int32 x = 0; x < 256; ++x) src.at(x, 0)[0] = static_cast<uint8>(x);
  // With a strict comparison, threshold 255 gives all zeros and threshold 0 keeps only value 0 at
  // 0.
  for (int t : {0, 1, 127, 128, 200, 254, 255}) {
    GrayImage dst(256, 1, PixelGray8{{9}});
    ASSERT_TRUE(Threshold(src, dst, static_cast<uint8>(t)));
    for (int32 x = 0; x < 256; ++x) ASSERT_EQ(dst.at(x, 0)[0], x > t ? 255 : 0) << t << " " << x;
  }
}

TEST(ThresholdTest, Avx2EqualsPlainOnOddSizesViewsAndInPlace) {
  const int32 sizes[][2] = {{1, 1}, {31, 3}, {33, 7}, {64, 2}, {97, 13}};
  for (const auto& size : sizes) {
    for (bool view : {false, true}) {
      const GrayImage src = view ? RandomRegionView<PixelGray8>(size[0], size[1], 41)
                                 : RandomImage<PixelGray8>(size[0], size[1], 41);
      bool equal = false;
      const GrayImage plain = PlainAndSimd(
          [&] {
            // The parent has a 1-pixel margin of 3 around the view. The whole parent is compared
            // between the plain and SIMD runs.
            GrayImage parent(size[0] + 2, size[1] + 2, PixelGray8{{3}});
            GrayImage dst = view ? parent.getROI(1, 1, size[0], size[1])
                                 : parent.getROI(0, 0, size[0], size[1]);
            EXPECT_TRUE(Threshold(src, dst, 100));
            return parent;
          },
          &equal);
      EXPECT_TRUE(equal) << size[0] << "x" << size[1];
      // The bottom-right parent pixel lies outside the destination in both the view and the
      // non-view layout.
      EXPECT_EQ(plain.at(size[0] + 1, size[1] + 1)[0], 3);  // nothing written outside the view
      GrayImage inPlace = src.clone();
      ASSERT_TRUE(Threshold(inPlace, inPlace, 100));
      GrayImage expected(size[0], size[1], PixelGray8{{0}});
      ASSERT_TRUE(Threshold(src, expected, 100));
      EXPECT_TRUE(okaapi_test::SamePixels(inPlace, expected));
    }
  }
}

TEST(ThresholdTest, MismatchedOrEmptyImagesAreRefused) {
  const GrayImage src = RandomImage<PixelGray8>(40, 30, 42);
  GrayImage small(20, 30, PixelGray8{{5}});
  // Source and destination sizes must match. The refused destination keeps its fill value of 5.
  EXPECT_FALSE(Threshold(src, small, 10));
  EXPECT_TRUE(okaapi_test::SamePixels(small, GrayImage(20, 30, PixelGray8{{5}})));
  GrayImage empty;
  EXPECT_FALSE(Threshold(src, empty, 10));
  EXPECT_FALSE(Threshold(GrayImage(), small, 10));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
