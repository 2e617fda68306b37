#include "OKAVision/Feature/FastScoreMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "OKAVision/Feature/FastSegmentTest.h"
#include "support/ImageTestUtils.h"
#include "support/ProceduralPicture.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// A camera-like frame: a corner-rich picture under a light gradient, with sensor noise and
// flat, saturated and dark patches (where saturating arithmetic matters).
GrayImage CameraLikeFrame(int width, int height, std::uint32_t seed) {
  GrayImage frame = okaapi_test::MakeCornerRichPicture(width, height, seed);
  std::mt19937 engine(seed);
  std::normal_distribution<double> noise(0.0, 3.0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double light = 0.7 + 0.6 * x / std::max(1, width - 1);
      double v = frame.at(x, y)[0] * light + noise(engine);
      if (x > width / 2 && x < width / 2 + 20 && y < 25) v = 255;  // blown highlight
      if (x < 15 && y > height / 2) v = 0;                          // crushed shadow
      frame.at(x, y)[0] = static_cast<uint8>(std::clamp(v, 0.0, 255.0));
    }
  }
  return frame;
}

TEST(FastScoreMapTest, SimdAndPlainMapsAreIdenticalOnOddSizes) {
  struct Case {
    int width, height;
    uint8 floor;
    bool view;  // a region view whose stride exceeds its width
  };
  // Widths below, at and just past one 32- and one 64-pixel block plus the circle, and odd
  // frame sizes.
  const Case cases[] = {{641, 479, 3, false}, {641, 479, 25, true}, {203, 77, 6, false},
                        {38, 21, 3, false},   {37, 19, 12, true},   {12, 9, 0, false},
                        {7, 7, 3, false},     {6, 40, 3, false},    {70, 13, 255, false},
                        {69, 30, 3, true},    {71, 31, 6, false},   {133, 40, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " floor " << int(c.floor));
    const GrayImage whole = CameraLikeFrame(c.width + 9, c.height + 7, c.width * 31u + c.height);
    const GrayImage image = c.view ? whole.getROI(4, 3, c.width, c.height)
                                   : whole.getROI(0, 0, c.width, c.height).clone();
    bool equal = false;
    const GrayImage map = okaapi_test::PlainAndSimd(
        [&] {
          GrayImage out;
          FastScoreMap(image, c.floor, out);
          return out;
        },
        &equal);
    EXPECT_TRUE(equal);
    // The AVX2 path where the AVX-512 one would run.
    {
      okaapi_test::ScopedAvx512 avx2Only(false);
      GrayImage out;
      FastScoreMap(image, c.floor, out);
      EXPECT_TRUE(okaapi_test::SamePixels(map, out));
    }
    ASSERT_EQ(map.width(), c.width);
    // The frame of 3 pixels is 0; every value is 0 or above the floor.
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const uint8 v = map.at(x, y)[0];
        if (x < 3 || y < 3 || x >= c.width - 3 || y >= c.height - 3) {
          ASSERT_EQ(v, 0) << x << ", " << y;
        } else if (v != 0) {
          ASSERT_GT(v, c.floor);
        }
      }
    }
  }
}

TEST(FastScoreMapTest, ScoreAboveThresholdIsTheSegmentTest) {
  const GrayImage image = CameraLikeFrame(161, 97, 5);
  GrayImage map;
  FastScoreMap(image, 3, map);
  const int64 stride = image.stride();
  for (int threshold : {3, 6, 12, 25, 60}) {
    for (int y = 3; y < image.height() - 3; ++y) {
      std::vector<int32> passing;
      detail::FastRowCornersPlain(&image.at(0, y)[0], stride, 3, image.width() - 3,
                                  static_cast<uint8>(threshold), passing);
      std::vector<int32> above;
      for (int x = 3; x < image.width() - 3; ++x) {
        if (map.at(x, y)[0] > threshold) above.push_back(x);
      }
      ASSERT_EQ(above, passing) << "row " << y << " threshold " << threshold;
    }
  }
}

TEST(FastScoreMapTest, LocalMaximaTreatTheOutsideOfTheRegionAsZero) {
  // Scores rise to the right: inside the whole map only the right column of the region would
  // win, but a region ending earlier makes its own last column a maximum.
  GrayImage map(12, 6, PixelGray8{{0}});
  for (int y = 1; y < 5; ++y) {
    for (int x = 1; x < 11; ++x) map.at(x, y)[0] = static_cast<uint8>(10 * x + (y == 2 ? 5 : 0));
  }
  for (bool simd : {false, true}) {
    okaapi_test::ScopedSimd scope(simd);
    std::vector<CornerPoint> whole;
    FastLocalMaxima(map, 1, 1, 11, 5, 0, 0, whole);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].x, 10);
    EXPECT_EQ(whole[0].y, 2);
    EXPECT_EQ(whole[0].score, 105);
    std::vector<CornerPoint> part;
    FastLocalMaxima(map, 2, 1, 6, 5, 2, 1, part);  // positions relative to (2, 1)
    ASSERT_EQ(part.size(), 1u);
    EXPECT_EQ(part[0].x, 3);
    EXPECT_EQ(part[0].y, 1);
    EXPECT_EQ(part[0].score, 55);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
