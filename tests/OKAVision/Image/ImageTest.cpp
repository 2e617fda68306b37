/*
 * Tests the pixel container: zeroed allocation of each pixel form, the empty and zero-sized cases,
 * fill construction, shared copies against deep clones, region views and views of views, the
 * accept/refuse table of getROI, reallocation with and without other holders, and margin-aware
 * isInside. Copies and views hold the same storage, so a write through one shows in the others and
 * keeps the pixels alive after the source is gone. Clone is the one call shown here that gives
 * independent, contiguous pixels.
 */
#include "OKAVision/Image/Image.h"

#include <gtest/gtest.h>

#include <tuple>

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Each pixel holds its row-major index y * width + x cut to 8 bits, so a value tells where it came
// from; every size used here stays under 256 pixels (10 x 8 gives 0..79), so the values stay
// distinct.
GrayImage MakeRamp(int32 width, int32 height) {
  GrayImage image;
  image.allocate(width, height);
  for (int32 y = 0; y < height; ++y) {
    for (int32 x = 0; x < width; ++x) image.at(x, y)[0] = static_cast<uint8>(y * width + x);
  }
  return image;
}

// Checks allocation of one pixel form: zeroed, contiguous, row bytes from the pixel size.
template <typename P>
void CheckAllocation() {
  Image<P> image;
  image.allocate(640, 480);
  EXPECT_FALSE(image.empty());
  EXPECT_EQ(image.channels(), P::kChannels);
  EXPECT_EQ(image.width(), 640);
  EXPECT_EQ(image.height(), 480);
  // Stride is counted in pixels and rowBytes in bytes, so rowBytes is stride scaled by sizeof(P).
  EXPECT_EQ(image.stride(), 640);
  EXPECT_EQ(image.rowBytes(), static_cast<int32>(640 * sizeof(P)));
  EXPECT_EQ(image.numPixels(), 640 * 480);
  EXPECT_TRUE(image.isContiguous());
  EXPECT_EQ(image.origin().x, 0);
  EXPECT_EQ(image.origin().y, 0);
  const P zero{};
  // Comparing whole pixels with a value-initialised P requires every channel of every pixel to be
  // zero.
  for (int64 i = 0; i < image.numPixels(); ++i) ASSERT_EQ(image.data()[i], zero);
}

TEST(ImageTest, AllocatesEveryPixelFormZeroed) {
  CheckAllocation<PixelGray8>();
  CheckAllocation<PixelRGB8>();
  CheckAllocation<PixelRGBA8>();
  CheckAllocation<PixelGray16>();
  CheckAllocation<PixelGrayS16>();
  CheckAllocation<PixelGray32>();
  CheckAllocation<PixelVec2I32>();
  CheckAllocation<PixelGrayF>();
  CheckAllocation<PixelRGBAF>();
  CheckAllocation<PixelGrayD>();
  CheckAllocation<PixelGray64U>();
}

TEST(ImageTest, DefaultAndZeroSizedImagesAreEmpty) {
  GrayImage none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.data(), nullptr);
  EXPECT_EQ(none.numPixels(), 0);

  // A 0 x 0 allocation still creates storage yet reports empty, while a negative size leaves the
  // storage null; both count as empty.
  GrayImage zero;
  zero.allocate(0, 0);
  EXPECT_NE(zero.storage(), nullptr);
  EXPECT_TRUE(zero.empty());

  GrayImage negative;
  negative.allocate(-3, 4);
  EXPECT_TRUE(negative.empty());
  EXPECT_EQ(negative.storage(), nullptr);
}

TEST(ImageTest, FillConstructorSetsEveryPixel) {
  Image<PixelGrayS16> image(7, 5, PixelGrayS16{{-42}});
  ASSERT_EQ(image.numPixels(), 35);
  for (int64 i = 0; i < image.numPixels(); ++i) EXPECT_EQ(image.data()[i][0], -42);
}

TEST(ImageTest, CopiesSharePixelsAndClonesDoNot) {
  GrayImage source = MakeRamp(8, 6);
  GrayImage copy = source;
  EXPECT_EQ(copy.data(), source.data());
  // useCount counts the holders of the shared storage; the clone owns new storage, so the count
  // stays at 2.
  EXPECT_EQ(source.useCount(), 2);

  GrayImage clone = source.clone();
  EXPECT_NE(clone.data(), source.data());
  EXPECT_EQ(source.useCount(), 2);
  // The copy's write shows in the source because both use the same pixels; the clone's write does
  // not, so the source keeps its ramp value 4 * 8 + 4 = 36.
  copy.at(3, 2)[0] = 200;
  EXPECT_EQ(source.at(3, 2)[0], 200);
  clone.at(4, 4)[0] = 1;
  EXPECT_EQ(source.at(4, 4)[0], 4 * 8 + 4);

  copy = copy;  // self-assignment keeps the image
  EXPECT_EQ(copy.data(), source.data());

  // Cloning an empty image gives an empty image rather than failing.
  EXPECT_TRUE(GrayImage().clone().empty());
}

TEST(ImageTest, RegionViewSharesStorageAndOutlivesSource) {
  GrayImage view;
  {
    GrayImage source = MakeRamp(10, 8);
    // The view keeps the parent's stride of 10, so view pixel (x, y) is source pixel (x + 2, y +
    // 3) with value 10 * (y + 3) + x + 2; (0, 0) reads 32 and (1, 1) is source (3, 4).
    view = source.getROI(2, 3, 4, 2);
    ASSERT_FALSE(view.empty());
    EXPECT_EQ(view.width(), 4);
    EXPECT_EQ(view.height(), 2);
    EXPECT_EQ(view.stride(), 10);
    EXPECT_EQ(view.rowBytes(), 10);
    EXPECT_EQ(view.origin().x, 2);
    EXPECT_EQ(view.origin().y, 3);
    EXPECT_EQ(view.at(0, 0)[0], 3 * 10 + 2);
    view.at(1, 1)[0] = 255;
    EXPECT_EQ(source.at(3, 4)[0], 255);
  }
  // The source is gone; the view keeps the storage alive.
  EXPECT_EQ(view.at(3, 1)[0], 4 * 10 + 5);

  // Cloning packs the view's 4 x 2 pixels into new contiguous storage with stride 4 and origin
  // reset to 0, carrying the 255 written earlier; writing to the clone leaves the view's 32
  // unchanged.
  GrayImage compact = view.clone();
  EXPECT_EQ(compact.stride(), 4);
  EXPECT_EQ(compact.numPixels(), 8);
  EXPECT_TRUE(compact.isContiguous());
  EXPECT_EQ(compact.origin().x, 0);
  EXPECT_EQ(compact.at(1, 1)[0], 255);
  compact.at(0, 0)[0] = 9;
  EXPECT_EQ(view.at(0, 0)[0], 3 * 10 + 2);
}

TEST(ImageTest, RegionRectangleTable) {
  const GrayImage image = MakeRamp(10, 8);
  struct Case {
    int32 x, y, w, h;
    bool accepted;
  };
  // A rectangle is accepted only with positive size and lying wholly inside; a refused one is
  // never clipped to fit, and the result has no storage at all.
  const Case cases[] = {
      {0, 0, 10, 8, true},   // whole image
      {9, 7, 1, 1, true},    // last pixel
      {9, 0, 2, 1, false},   // one column past the right edge
      {0, 7, 1, 2, false},   // one row past the bottom
      {-1, 0, 2, 2, false},  // left of the image
      {0, -1, 2, 2, false},  // above the image
      {0, 0, 0, 3, false},   // zero width
      {1, 0, 0, 3, false},   // zero width away from the corner
      {2, 2, -1, 3, false},  // negative width
      {2, 2, 3, -2, false},  // negative height
      {10, 0, 1, 1, false},  // starts past the right edge
      {0, 0, 2147483647, 1, false},  // width overflowing 32-bit corner arithmetic
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h);
    const GrayImage view = image.getROI(c.x, c.y, c.w, c.h);
    EXPECT_EQ(!view.empty(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(view.at(0, 0)[0], image.at(c.x, c.y)[0]);
    } else {
      EXPECT_EQ(view.storage(), nullptr);
    }
  }
}

TEST(ImageTest, RegionOfRegionAddressesTheSourcePixel) {
  const GrayImage image = MakeRamp(12, 10);
  // Origins add up: the inner view at (3, 2) of an outer view at (2, 1) starts at image pixel (5,
  // 3).
  const GrayImage outer = image.getROI(2, 1, 8, 7);
  const GrayImage inner = outer.getROI(3, 2, 2, 2);
  ASSERT_FALSE(inner.empty());
  EXPECT_EQ(inner.at(0, 0)[0], image.at(5, 3)[0]);
  EXPECT_EQ(inner.origin().x, 5);
  EXPECT_EQ(inner.origin().y, 3);
  // Bounds come from the outer 8-wide view, so x 7 plus width 2 reaching 9 is refused though the
  // image is 12 wide.
  EXPECT_TRUE(outer.getROI(7, 0, 2, 1).empty());  // bounded by the outer view, not the image
}

TEST(ImageTest, ReallocateKeepsLeadingPixels) {
  GrayImage image = MakeRamp(4, 3);
  const PixelGray8* before = image.data();
  // Reallocating to the same size keeps the same storage and pixels.
  image.reallocate(4, 3);
  EXPECT_EQ(image.data(), before);
  EXPECT_EQ(image.at(3, 2)[0], 11);

  // Growing to 5 x 4 keeps the first 12 pixels in storage order, not by position: the old 4-wide
  // rows now wrap at width 5, and the 8 new pixels are zero.
  image.reallocate(5, 4);
  EXPECT_EQ(image.width(), 5);
  EXPECT_EQ(image.stride(), 5);
  EXPECT_EQ(image.numPixels(), 20);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(image.data()[i][0], i);
  for (int i = 12; i < 20; ++i) EXPECT_EQ(image.data()[i][0], 0);

  GrayImage fresh;
  // On an image with no storage, reallocate acts as a plain allocation.
  fresh.reallocate(3, 2);
  EXPECT_EQ(fresh.numPixels(), 6);
  EXPECT_FALSE(fresh.empty());
}

TEST(ImageTest, ReallocateWhileSharedLeavesOthersValid) {
  GrayImage image = MakeRamp(4, 3);
  GrayImage other = image;
  const GrayImage view = image.getROI(1, 1, 2, 2);
  // Because others share the storage, this image gets new storage of its own, with the 12 leading
  // pixels copied and the rest zeroed, and leaves the others on the old pixels; its useCount drops
  // to 1.
  image.reallocate(64, 64);
  // The other holders still see the old pixels at the old addresses.
  EXPECT_EQ(other.width(), 4);
  EXPECT_EQ(other.at(3, 2)[0], 11);
  EXPECT_EQ(view.at(1, 1)[0], 2 * 4 + 2);
  EXPECT_NE(image.data(), other.data());
  EXPECT_EQ(image.data()[11][0], 11);
  EXPECT_EQ(image.data()[12][0], 0);
  EXPECT_EQ(image.useCount(), 1);
}

TEST(ImageTest, IsInsideHonoursMargins) {
  GrayImage image;
  image.allocate(10, 10);
  for (int32 v = -1; v <= 10; ++v) {
    // With margins of 2 a 10-wide image accepts 2..7, so each margin trims that many pixels from
    // both sides; with no margins 0..9 are inside.
    EXPECT_EQ(image.isInside(v, 5, 2, 2), v >= 2 && v <= 7) << v;
    EXPECT_EQ(image.isInside(5, v, 2, 2), v >= 2 && v <= 7) << v;
    EXPECT_EQ(image.isInside(v, v), v >= 0 && v <= 9) << v;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
