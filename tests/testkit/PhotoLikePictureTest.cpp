/*
 * Tests the photo-like picture generator and its fractal noise. Pictures repeat for a seed and
 * differ across seeds, and a side of zero or less gives an empty picture. A picture's greys span a
 * wide range while most neighbour differences stay small, and the system's FAST detector still
 * finds many corners in it. The noise stays within -1..1 and moves little over a small step.
 */
#include "support/PhotoLikePicture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "OKAVision/Feature/FastCornerDetector.h"
#include "support/ImageTestUtils.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

TEST(PhotoLikePicture, SameSeedSamePixelsOtherSeedOtherPixels) {
  EXPECT_TRUE(SamePixels(MakePhotoLikePicture(160, 120, 4), MakePhotoLikePicture(160, 120, 4)));
  EXPECT_FALSE(SamePixels(MakePhotoLikePicture(160, 120, 4), MakePhotoLikePicture(160, 120, 5)));
  // A zero width or a negative height both yield an empty picture.
  EXPECT_TRUE(MakePhotoLikePicture(0, 10, 1).empty());
  EXPECT_TRUE(MakePhotoLikePicture(10, -3, 1).empty());
}

// Like a photograph: a wide range of grey, mostly smooth areas (most pixels with small
// gradients), yet enough corners for an image target, spread unevenly over the picture.
TEST(PhotoLikePicture, SmoothAreasWideRangeAndCorners) {
  for (const std::uint32_t seed : {2u, 3u}) {
    const OKAVision::GrayImage picture = MakePhotoLikePicture(400, 320, seed);
    int low = 255;
    int high = 0;
    int smooth = 0;
    for (int y = 0; y + 1 < picture.height(); ++y) {
      for (int x = 0; x + 1 < picture.width(); ++x) {
        const int v = picture.at(x, y)[0];
        low = std::min(low, v);
        high = std::max(high, v);
        // g sums the absolute steps to the right and lower neighbours, so the loops stop one short
        // of the last row and column; a pixel counts as smooth when g is under 8, e.g. 100 with
        // neighbours 104 and 103 gives 4 + 3 = 7.
        const int g = std::abs(picture.at(x + 1, y)[0] - v) + std::abs(picture.at(x, y + 1)[0] - v);
        if (g < 8) ++smooth;
      }
    }
    EXPECT_GT(high - low, 150) << seed;
    // Only (width-1)*(height-1) pixels are counted, yet more than half of width*height must be
    // smooth.
    EXPECT_GT(smooth, picture.width() * picture.height() / 2) << seed;

    OKAVision::FastCornerDetector detector;
    // The cap is raised to 2000 so it lies well above the 150 corners required below.
    detector.settings().mMaximumFeatures = 2000;
    ASSERT_TRUE(detector.initialize(picture.width(), picture.height()));
    // A single level at scale 1.0: the picture itself.
    ASSERT_TRUE(detector.detectOnLevels({picture}, {1.0}));
    EXPECT_GT(detector.featurePoints().size(), 150u) << seed;
  }
}

TEST(FractalNoise, StaysWithinUnitRangeAndIsSmooth) {
  const FractalNoise noise(9, 32.0, 5);
  double low = 1.0;
  double high = -1.0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      const double v = noise(x * 0.7, y * 0.7);
      ASSERT_LE(std::abs(v), 1.0);
      // A step of 0.01 in x must change the value by less than 0.05; this is the smoothness the
      // test name means.
      ASSERT_LT(std::abs(noise(x * 0.7 + 0.01, y * 0.7) - v), 0.05);
      low = std::min(low, v);
      high = std::max(high, v);
    }
  }
  // Over the 40,000 samples the values must spread across more than 0.8 of the range, so the noise
  // is not nearly constant.
  EXPECT_GT(high - low, 0.8);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
