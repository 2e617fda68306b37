/*
 * Tests the FAST segment-test corner search, its scores and its AVX2 path against plain
 * definitions. Helpers build seeded random images or 7 x 7 images with a chosen circle pattern.
 * IsCorner is the oracle: it asks the plain row scan about one pixel. The tests compare FastSearch
 * with SIMD off and on, check unscored output against a brute-force nine-contiguous-pixel test,
 * check that scored output keeps only strict 3 x 3 maxima of FastDetectionScore, and check that
 * FastCornerScore returns the largest threshold IsCorner accepts. SetSimdEnabled is global state;
 * the first test flips it and leaves it enabled.
 */
#include "OKAVision/Feature/FastSegmentTest.h"

#include <gtest/gtest.h>

#include <random>

#include "OKAVision/Common/CpuFeatures.h"
#include "support/SyntheticImages.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Each pixel is the low byte of one Mersenne Twister draw, so a given size and seed always give
// the same image.
GrayImage RandomImage(int width, int height, uint32 seed) {
  std::mt19937 engine(seed);
  GrayImage image;
  image.allocate(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.at(x, y)[0] = static_cast<uint8>(engine() & 0xFF);
  }
  return image;
}

// A 7 x 7 image whose centre is `centre` and whose circle pixels take `circle` in circle order.
GrayImage CircleImage(uint8 centre, const std::array<int, 16>& circle) {
  // Every circle offset from kFastCircle is added to the centre (3, 3), and the whole circle fits
  // inside the 7 x 7 image.
  GrayImage image(7, 7, PixelGray8{{centre}});
  for (int k = 0; k < 16; ++k) {
    image.at(3 + kFastCircle[k][0], 3 + kFastCircle[k][1])[0] = static_cast<uint8>(circle[k]);
  }
  return image;
}

bool IsCorner(const GrayImage& image, int x, int y, int threshold) {
  std::vector<int32> columns;
  const int64 stride = image.stride();
  // The column range [x, x + 1) makes the row scan test only pixel x, so the list is non-empty
  // exactly when that pixel passes. A threshold above 255 would wrap in the uint8 cast, so callers
  // stay within 0..255.
  detail::FastRowCornersPlain(&image.at(0, y)[0], stride, x, x + 1,
                              static_cast<uint8>(threshold), columns);
  return !columns.empty();
}

void ExpectSameCorners(const std::vector<CornerPoint>& a, const std::vector<CornerPoint>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x);
    EXPECT_EQ(a[i].y, b[i].y);
    EXPECT_EQ(a[i].score, b[i].score);
  }
}

TEST(FastSegmentTestTest, Avx2AndPlainSearchesGiveIdenticalLists) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  struct Case {
    GrayImage image;
    int threshold;
  };
  const GrayImage random = RandomImage(203, 77, 1);
  // The cases cover a view whose stride exceeds its width, widths of 38 and 37 around one SIMD
  // block, and the extreme thresholds 0 and 255. Each case is searched both unscored and scored.
  const std::vector<Case> cases = {
      {random, 25},
      {random, 80},
      {random.getROI(5, 3, 150, 60), 40},  // stride larger than width
      {okaapi_test::MakeTexturedImage(320, 240, 2, 1), 12},
      {okaapi_test::MakeTexturedImage(320, 240, 3, 2), 3},
      {RandomImage(7, 7, 4), 0},
      {RandomImage(38, 9, 5), 10},  // exactly one block and a tail
      {RandomImage(37, 9, 6), 10},  // too narrow for a block
      {RandomImage(100, 30, 7), 255},
  };
  for (const Case& c : cases) {
    for (bool scored : {false, true}) {
      std::vector<CornerPoint> plain, avx2;
      // The global switch is set before each call, so both runs see the same image and threshold
      // and differ only in the code path.
      SetSimdEnabled(false);
      FastSearch(c.image, static_cast<uint8>(c.threshold), scored, plain);
      SetSimdEnabled(true);
      FastSearch(c.image, static_cast<uint8>(c.threshold), scored, avx2);
      ExpectSameCorners(plain, avx2);
    }
  }
}

TEST(FastSegmentTestTest, SearchMatchesTheSegmentTestDefinition) {
  const GrayImage image = RandomImage(60, 40, 8);
  std::vector<CornerPoint> corners;
  FastSearch(image, 30, false, corners);
  std::size_t k = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 60; ++x) {
      bool expected = false;
      // Only pixels at least 3 from every edge can hold the circle: for 60 x 40 that is x in [3,
      // 57) and y in [3, 37). Walking in row-major order also checks that the search lists corners
      // in that order.
      if (x >= 3 && y >= 3 && x < 57 && y < 37) {
        // Brute force: some start where 9 contiguous pixels are all brighter or all darker.
        const int c = image.at(x, y)[0];
        // The index (start + j) % 16 lets arcs wrap from index 15 to 0. The comparisons are
        // strict, so a pixel exactly 30 brighter than the centre does not count at threshold 30.
        for (int start = 0; start < 16 && !expected; ++start) {
          bool bright = true, dark = true;
          for (int j = 0; j < 9; ++j) {
            const auto& o = kFastCircle[(start + j) % 16];
            const int p = image.at(x + o[0], y + o[1])[0];
            bright = bright && p > c + 30;
            dark = dark && p < c - 30;
          }
          expected = bright || dark;
        }
      }
      if (expected) {
        ASSERT_LT(k, corners.size());
        EXPECT_EQ(corners[k].x, x);
        EXPECT_EQ(corners[k].y, y);
        // The unscored search leaves every score at 0.
        EXPECT_EQ(corners[k].score, 0);
        ++k;
      }
    }
  }
  EXPECT_EQ(k, corners.size());
}

TEST(FastSegmentTestTest, ScoredSearchKeepsOnlyStrictLocalMaxima) {
  const GrayImage image = RandomImage(90, 50, 9);
  std::vector<CornerPoint> all, kept;
  FastSearch(image, 20, false, all);
  FastSearch(image, 20, true, kept);
  ASSERT_FALSE(kept.empty());
  // Non-corners keep score 0 in this grid, so they never block a maximum. Corners lie at least 3
  // from the border, so every neighbour index stays inside the grid.
  std::vector<int> score(90 * 50, 0);
  for (const CornerPoint& c : all) {
    score[c.y * 90 + c.x] = FastDetectionScore(&image.at(c.x, c.y)[0], image.stride());
  }
  std::size_t k = 0;
  for (const CornerPoint& c : all) {
    const int s = score[c.y * 90 + c.x];
    bool maximum = true;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        // Using >= means a tie with any neighbour removes the pixel, so two equal neighbouring
        // scores are both dropped.
        if ((dx != 0 || dy != 0) && score[(c.y + dy) * 90 + c.x + dx] >= s) maximum = false;
      }
    }
    if (!maximum) continue;
    ASSERT_LT(k, kept.size());
    EXPECT_EQ(kept[k].x, c.x);
    EXPECT_EQ(kept[k].y, c.y);
    EXPECT_EQ(kept[k].score, s);
    // Each kept score exceeds the search threshold of 20.
    EXPECT_GE(s, 21);
    ++k;
  }
  EXPECT_EQ(k, kept.size());
}

TEST(FastSegmentTestTest, DetectionAndPromotionScoresKnownAnswers) {
  // Nine contiguous brighter pixels (arc 2..10) by 40..48, the rest equal to the centre.
  std::array<int, 16> circle;
  circle.fill(100);
  // The weakest of the nine brighter pixels is 140 against a centre of 100. That makes the
  // detection score 40, and with strict comparisons the pixel passes at 39 but not at 40.
  for (int j = 0; j < 9; ++j) circle[2 + j] = 140 + j;
  const GrayImage image = CircleImage(100, circle);
  EXPECT_EQ(FastDetectionScore(&image.at(3, 3)[0], image.stride()), 40);
  EXPECT_TRUE(IsCorner(image, 3, 3, 39));
  EXPECT_FALSE(IsCorner(image, 3, 3, 40));
  // FastCornerScore starts from the given floor. From 3 it rises to the largest passing threshold,
  // 39. From 50, above any passing threshold, it stays at 50.
  std::vector<CornerPoint> corners = {{3, 3, 0}};
  FastCornerScore(image, corners, 3);
  EXPECT_EQ(corners[0].score, 39);  // the largest passing threshold
  corners[0].score = 0;
  FastCornerScore(image, corners, 50);
  EXPECT_EQ(corners[0].score, 50);  // never below the start threshold
  // A circle that does not fit is not read.
  std::vector<CornerPoint> outside = {{2, 3, 7}, {3, 4, 7}, {-100, 3, 7}};
  FastCornerScore(image, outside, 5);
  for (const CornerPoint& c : outside) EXPECT_EQ(c.score, 5);
}

TEST(FastSegmentTestTest, PromotionScoreIsTheLargestPassingThreshold) {
  const GrayImage image = okaapi_test::MakeTexturedImage(64, 64, 10, 1);
  std::vector<CornerPoint> corners;
  // Samples every third column of every other row within [3, 61), where the circle fits a 64 x 64
  // image.
  for (int y = 3; y < 61; y += 2) {
    for (int x = 3; x < 61; x += 3) corners.push_back({x, y, 0});
  }
  FastCornerScore(image, corners, 3);
  for (const CornerPoint& c : corners) {
    int largest = 3;
    // A brute-force scan of every threshold above the floor 3 gives the expected score.
    for (int t = 4; t <= 255; ++t) {
      if (IsCorner(image, c.x, c.y, t)) largest = t;
    }
    EXPECT_EQ(c.score, largest) << c.x << "," << c.y;
  }
}

TEST(FastSegmentTestTest, FlatImagesEdgesAndSquareCorners) {
  std::vector<CornerPoint> corners;
  FastSearch(GrayImage(40, 40, PixelGray8{{128}}), 5, true, corners);
  EXPECT_TRUE(corners.empty());
  // The 6-pixel-wide image has no column at least 3 from both sides, and the default image is
  // empty.
  FastSearch(GrayImage(6, 40, PixelGray8{{128}}), 5, false, corners);
  EXPECT_TRUE(corners.empty());
  FastSearch(GrayImage(), 5, false, corners);
  EXPECT_TRUE(corners.empty());

  // For a straight vertical edge, at most 7 of the 16 circle pixels fall on the other side (3 + 2
  // + 2 columns), fewer than the 9 a corner needs.
  GrayImage step(40, 40, PixelGray8{{20}});
  for (int y = 0; y < 40; ++y) {
    for (int x = 20; x < 40; ++x) step.at(x, y)[0] = 220;
  }
  FastSearch(step, 20, false, corners);
  EXPECT_TRUE(corners.empty());  // a straight edge is no corner

  // At (20, 20) the bright centre sees 11 dark circle pixels in one arc; only 5 circle offsets
  // have dx >= 0 and dy >= 0. The square's other corners lie on the image border.
  GrayImage square(60, 60, PixelGray8{{20}});
  for (int y = 20; y < 60; ++y) {
    for (int x = 20; x < 60; ++x) square.at(x, y)[0] = 220;
  }
  FastSearch(square, 20, false, corners);
  bool cornerPixel = false;
  for (const CornerPoint& c : corners) {
    cornerPixel = cornerPixel || (c.x == 20 && c.y == 20);
    EXPECT_LE(std::abs(c.x - 20), 2);  // only around the one corner inside the image
    EXPECT_LE(std::abs(c.y - 20), 2);
  }
  EXPECT_TRUE(cornerPixel);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
