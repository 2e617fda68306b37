// ctest-labels: threaded
#include "OKAVision/Feature/FastCornerDetector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "OKAVision/Common/CpuFeatures.h"
#include "support/SyntheticImages.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Separate bright squares of side `side` every `period` pixels on a dark ground, from (start,
// start), softened by one 3 x 3 mean (so each corner has a single strongest pixel): their
// corners are the only corners.
GrayImage SquaresImage(int width, int height, int start, int side, int period) {
  // Dark ground of 30 with bright squares of 200, all inside a margin of `start` on each side.
  GrayImage image(width, height, PixelGray8{{30}});
  for (int y0 = start; y0 + side <= height - start; y0 += period) {
    for (int x0 = start; x0 + side <= width - start; x0 += period) {
      for (int y = y0; y < y0 + side; ++y) {
        for (int x = x0; x < x0 + side; ++x) image.at(x, y)[0] = 200;
      }
    }
  }
  // The mean is written into a copy so that each 3 x 3 sum reads only unsoftened pixels.
  GrayImage soft = image.clone();
  for (int y = 1; y + 1 < height; ++y) {
    for (int x = 1; x + 1 < width; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) sum += image.at(x + dx, y + dy)[0];
      }
      // Integer mean: a square's outer corner pixel sees 4 bright and 5 dark pixels, (4 * 200 + 5
      // * 30) / 9 = 105.
      soft.at(x, y)[0] = static_cast<uint8>(sum / 9);
    }
  }
  return soft;
}

bool Detect(FastCornerDetector& detector, const GrayImage& image, int levels = 1) {
  // `levels` pyramid levels, each half the size of the last, on an image not marked as
  // pre-blurred.
  return detector.detect(image, static_cast<uint8>(levels), 0.5, false);
}

TEST(FastCornerDetectorTest, InitializeBuildsTheGridAndRefusesBadSettings) {
  FastCornerDetector detector;
  ASSERT_TRUE(detector.initialize(640, 480));
  // The default 4 x 3 grid leaves a border of 15 on each side: (640 - 30) / 4 = 152 and (480 - 30)
  // / 3 = 150.
  EXPECT_EQ(detector.cellWidth(), (640 - 30) / 4);
  EXPECT_EQ(detector.cellHeight(), (480 - 30) / 3);
  ASSERT_EQ(detector.gridCells().size(), 12u);
  // Cells are numbered row by row, so cell 5 is column 1 of row 1, at 15 + 152 = 167 and 15 + 150
  // = 165.
  EXPECT_EQ(detector.gridCells()[5].mOriginX, 15 + 1 * 152);
  EXPECT_EQ(detector.gridCells()[5].mOriginY, 15 + 1 * 150);
  EXPECT_EQ(detector.gridCells()[5].mIndex, 5);
  EXPECT_EQ(detector.selectionMask().width(), 640);

  FastCornerDetector bad;
  // A grid with no columns makes initialize fail and leaves the detector uninitialised.
  bad.settings().mGridColumns = 0;
  EXPECT_FALSE(bad.initialize(640, 480));
  EXPECT_FALSE(bad.isInitialized());
  FastCornerDetector empty;
  EXPECT_FALSE(empty.initialize(0, 480));
}

TEST(FastCornerDetectorTest, BadInputLeavesThePreviousResult) {
  FastCornerDetector detector;
  const GrayImage image = SquaresImage(320, 240, 30, 20, 40);
  EXPECT_FALSE(Detect(detector, image));  // not initialised
  ASSERT_TRUE(detector.initialize(320, 240));
  ASSERT_TRUE(Detect(detector, image));
  const std::size_t count = detector.featurePoints().size();
  ASSERT_GT(count, 0u);
  // The image size must equal the size given to initialize.
  EXPECT_FALSE(Detect(detector, SquaresImage(330, 240, 30, 20, 40)));  // other size
  EXPECT_FALSE(detector.detect(GrayImage(), 1, 0.5, false));
  // With 8 levels the last is level 7, at 320 / 128 = 2.5 by 240 / 128 = 1.875 pixels.
  EXPECT_FALSE(detector.detect(image, 8, 0.5, false));  // level 7 would be below 5 x 5
  EXPECT_FALSE(detector.detectOnLevels({}, {}));
  // There must be one scale for each level image.
  EXPECT_FALSE(detector.detectOnLevels({image}, {1.0, 0.5}));
  EXPECT_FALSE(detector.detectOnLevels({image, image}, {1.0, std::nan("")}));
  EXPECT_FALSE(detector.detectOnLevels({image, image}, {1.0, -0.5}));
  Eigen::Matrix3d singular;
  // The second row is twice the first, so the determinant is 0.
  singular << 1, 2, 3, 2, 4, 6, 0, 0, 1;
  EXPECT_FALSE(detector.detectOnLevels({image}, {1.0}, &singular));
  EXPECT_FALSE(detector.detect(image, 1, 0.5, false, &singular));
  Eigen::Matrix3d notFinite = Eigen::Matrix3d::Identity();
  notFinite(0, 2) = std::nan("");
  EXPECT_FALSE(detector.detectOnLevels({image}, {1.0}, &notFinite));
  // Not one of the failed calls above changed the last good result.
  EXPECT_EQ(detector.featurePoints().size(), count);
  // A uniform image: no corners, but a successful detect.
  ASSERT_TRUE(Detect(detector, GrayImage(320, 240, PixelGray8{{77}})));
  EXPECT_TRUE(detector.featurePoints().empty());
}

TEST(FastCornerDetectorTest, SquareCornersAreFoundWhereTheyShouldBe) {
  FastCornerDetector detector;
  detector.settings().mMaximumFeatures = 500;
  ASSERT_TRUE(detector.initialize(320, 240));
  const int start = 30, side = 20, period = 40;
  const GrayImage image = SquaresImage(320, 240, start, side, period);
  ASSERT_TRUE(Detect(detector, image));
  std::vector<std::pair<int, int>> truth;
  for (int y0 = start; y0 + side <= 240 - start; y0 += period) {
    for (int x0 = start; x0 + side <= 320 - start; x0 += period) {
      for (int cy : {y0, y0 + side - 1}) {
        for (int cx : {x0, x0 + side - 1}) truth.push_back({cx, cy});
      }
    }
  }
  std::size_t found = 0;
  for (const auto& [tx, ty] : truth) {
    bool hit = false;
    for (const FeaturePoint& p : detector.featurePoints()) {
      hit = hit || (std::abs(p.mCornerX - tx) <= 2 && std::abs(p.mCornerY - ty) <= 2);
    }
    // Only truth corners inside the [18, size - 18) accepted area count toward the hit rate.
    if (tx >= 18 && ty >= 18 && tx < 320 - 18 && ty < 240 - 18) found += hit ? 1 : 0;
  }
  for (const FeaturePoint& p : detector.featurePoints()) {
    double nearest = 1e9;
    for (const auto& [tx, ty] : truth) {
      nearest = std::min(nearest, std::hypot(p.mCornerX - tx, p.mCornerY - ty));
    }
    // Every detected point lies within 2.9 pixels of a true corner, just above the 2.83 of a (2,
    // 2) offset.
    EXPECT_LE(nearest, 2.9) << p.mCornerX << "," << p.mCornerY;
    EXPECT_EQ(p.mDescriptors.size(), 1u);
    // With no warp, the point's position is its corner position.
    EXPECT_EQ(p.mX, p.mCornerX);
  }
  // At least 90% of the reachable corners are found.
  EXPECT_GE(found, truth.size() * 9 / 10);
}

TEST(FastCornerDetectorTest, SpacingBorderAndQuotaRules) {
  const GrayImage image = okaapi_test::MakeTexturedImage(320, 240, 12, 1);
  FastCornerDetector detector;
  detector.settings().mMaximumFeatures = 400;
  ASSERT_TRUE(detector.initialize(320, 240));
  ASSERT_TRUE(Detect(detector, image));
  const auto& points = detector.featurePoints();
  ASSERT_GT(points.size(), 100u);
  EXPECT_LE(points.size(), 400u);
  // Suppression keeps any two points apart by more than r along at least one axis.
  const int r = detector.settings().mSuppressionRadius;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Accepted inside [18, size - 15); the descriptor border then drops the last 3 pixels.
    EXPECT_GE(points[i].mCornerX, 18);
    EXPECT_LT(points[i].mCornerX, 320 - 18);
    EXPECT_GE(points[i].mCornerY, 18);
    EXPECT_LT(points[i].mCornerY, 240 - 18);
    for (std::size_t j = i + 1; j < points.size(); ++j) {
      EXPECT_FALSE(std::abs(points[i].mCornerX - points[j].mCornerX) <= r &&
                   std::abs(points[i].mCornerY - points[j].mCornerY) <= r);
    }
  }
  // Without descriptors nothing is dropped: points reach up to size - 16.
  detector.settings().mComputeDescriptors = false;
  ASSERT_TRUE(Detect(detector, image));
  int rightmost = 0;
  for (const FeaturePoint& p : detector.featurePoints()) {
    rightmost = std::max(rightmost, static_cast<int>(p.mCornerX));
  }
  // With nothing dropped the rightmost point lies in [302, 305).
  EXPECT_LT(rightmost, 320 - 15);
  EXPECT_GE(rightmost, 320 - 18);
  detector.settings().mComputeDescriptors = true;

  // Fewer features than cells: one per cell, the last cells lose.
  detector.settings().mMaximumFeatures = 5;
  ASSERT_TRUE(Detect(detector, image));
  ASSERT_EQ(detector.featurePoints().size(), 5u);
  // Cells 3 and 4 are the last two of the five filled, cells 0 to 4 in grid order; none lies below
  // grid row 1, whose bottom is 15 + 2 * 70 = 155 with 70 = (240 - 30) / 3, and the bound allows 3
  // more pixels.
  for (const FeaturePoint& p : detector.featurePoints()) EXPECT_LT(p.mCornerY, 15 + 2 * 70 + 3);
}

TEST(FastCornerDetectorTest, CellsAreSortedStablyByScore) {
  const GrayImage image = okaapi_test::MakeTexturedImage(320, 240, 13, 1);
  FastCornerDetector detector;
  ASSERT_TRUE(detector.initialize(320, 240));
  ASSERT_TRUE(Detect(detector, image));
  for (const auto& cell : detector.cellCorners()) {
    for (std::size_t i = 1; i < cell.size(); ++i) {
      ASSERT_GE(cell[i - 1].score, cell[i].score);
      if (cell[i - 1].score == cell[i].score) {
        // Equal scores keep the search's row order (selection made them level-0 positions).
        ASSERT_TRUE(cell[i - 1].y < cell[i].y ||
                    (cell[i - 1].y == cell[i].y && cell[i - 1].x < cell[i].x));
      }
    }
  }
}

TEST(FastCornerDetectorTest, ThreadCountDoesNotChangeTheResult) {
  const GrayImage image = okaapi_test::MakeTexturedImage(320, 240, 14, 1);
  std::vector<std::vector<FeaturePoint>> results;
  // Thread counts 0, 1 and 4, with two levels, must give the same points and descriptors in the
  // same order.
  for (int threads : {0, 1, 4}) {
    FastCornerDetector detector;
    detector.settings().mThreadCount = threads;
    ASSERT_TRUE(detector.initialize(320, 240));
    ASSERT_TRUE(Detect(detector, image, 2));
    results.push_back(detector.featurePoints());
  }
  for (std::size_t r = 1; r < results.size(); ++r) {
    ASSERT_EQ(results[r].size(), results[0].size());
    for (std::size_t i = 0; i < results[0].size(); ++i) {
      EXPECT_EQ(results[r][i].mCornerX, results[0][i].mCornerX);
      EXPECT_EQ(results[r][i].mCornerY, results[0][i].mCornerY);
      EXPECT_EQ(results[r][i].mDescriptors, results[0][i].mDescriptors);
    }
  }
}

TEST(FastCornerDetectorTest, PlainAndAvx2DetectionsAreIdentical) {
  const GrayImage image = okaapi_test::MakeTexturedImage(320, 240, 17, 1);
  std::vector<std::vector<FeaturePoint>> results;
  for (bool simd : {false, true}) {
    SetSimdEnabled(simd);
    FastCornerDetector detector;
    ASSERT_TRUE(detector.initialize(320, 240));
    ASSERT_TRUE(detector.detect(image, 3, 0.5, true));  // pre-blurred level 0
    results.push_back(detector.featurePoints());
  }
  SetSimdEnabled(true);
  ASSERT_FALSE(results[0].empty());
  ASSERT_EQ(results[0].size(), results[1].size());
  for (std::size_t i = 0; i < results[0].size(); ++i) {
    EXPECT_EQ(results[0][i].mCornerX, results[1][i].mCornerX);
    EXPECT_EQ(results[0][i].mCornerY, results[1][i].mCornerY);
    EXPECT_EQ(results[0][i].mScore, results[1][i].mScore);
    EXPECT_EQ(results[0][i].mHighestLevel, results[1][i].mHighestLevel);
    EXPECT_EQ(results[0][i].mDescriptors, results[1][i].mDescriptors);
  }
}

TEST(FastCornerDetectorTest, PromotionAndDescriptorsPerLevel) {
  // Big squares stay corners at half size; every point has one descriptor per level it reached.
  const GrayImage image = SquaresImage(320, 240, 40, 40, 80);
  FastCornerDetector detector;
  ASSERT_TRUE(detector.initialize(320, 240));
  ASSERT_TRUE(Detect(detector, image, 2));
  ASSERT_FALSE(detector.featurePoints().empty());
  std::size_t promoted = 0;
  for (const FeaturePoint& p : detector.featurePoints()) {
    // A point that reaches level L carries L + 1 descriptors.
    EXPECT_EQ(p.mDescriptors.size(), static_cast<std::size_t>(p.mHighestLevel) + 1);
    promoted += p.mHighestLevel == 1 ? 1 : 0;
  }
  EXPECT_GT(promoted, 0u);

  // Descriptors off: nobody is dropped, nobody gets one.
  FastCornerDetector plain;
  plain.settings().mComputeDescriptors = false;
  ASSERT_TRUE(plain.initialize(320, 240));
  ASSERT_TRUE(Detect(plain, image, 2));
  for (const FeaturePoint& p : plain.featurePoints()) EXPECT_TRUE(p.mDescriptors.empty());
}

TEST(FastCornerDetectorTest, CoarseLevelsNearTheBorderAreNotRead) {
  // Level 1 made much smaller than the scale claims: scaled positions fall outside it.
  const GrayImage image = okaapi_test::MakeTexturedImage(200, 150, 15, 1);
  FastCornerDetector detector;
  ASSERT_TRUE(detector.initialize(200, 150));
  const GrayImage tiny = GrayImage(20, 20, PixelGray8{{50}});
  // Level 1 is a uniform 20 x 20 image, while halving the 200 x 150 positions gives up to 100 x
  // 75, so no corner can be promoted.
  ASSERT_TRUE(detector.detectOnLevels({image, tiny}, {1.0, 0.5}));
  for (const FeaturePoint& p : detector.featurePoints()) EXPECT_EQ(p.mHighestLevel, 0);
}

TEST(FastCornerDetectorTest, WarpedSelectionKeepsUnmappedPositions) {
  const GrayImage image = okaapi_test::MakeTexturedImage(320, 240, 16, 1);
  FastCornerDetector detector;
  ASSERT_TRUE(detector.initialize(320, 240));
  Eigen::Matrix3d shift = Eigen::Matrix3d::Identity();
  shift(0, 2) = 40.0;  // maps u to x = u + 40
  ASSERT_TRUE(detector.detectOnLevels({image}, {1.0}, &shift));
  ASSERT_FALSE(detector.featurePoints().empty());
  for (const FeaturePoint& p : detector.featurePoints()) {
    // The border applies to u = x - 40; x itself is the unmapped corner.
    EXPECT_GE(p.mCornerX - 40, 15);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
