/*
 * Tests the corner-rich procedural picture. It must repeat for one seed, change with another and
 * come out empty for a side of zero or less. Run through the system's FAST detector on a 6 by 4
 * grid, it must give at least 400 points, at least 8 in every cell, and first descriptors that
 * mostly lie more than 40 bits from all others.
 */
#include "support/ProceduralPicture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "OKAVision/Feature/FastCornerDetector.h"
#include "support/ImageTestUtils.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

TEST(ProceduralPicture, SameSeedSamePixelsOtherSeedOtherPixels) {
  const auto a = MakeCornerRichPicture(160, 120, 7);
  const auto b = MakeCornerRichPicture(160, 120, 7);
  const auto c = MakeCornerRichPicture(160, 120, 8);
  EXPECT_TRUE(SamePixels(a, b));
  EXPECT_FALSE(SamePixels(a, c));
  EXPECT_TRUE(MakeCornerRichPicture(0, 10, 1).empty());
  EXPECT_TRUE(MakeCornerRichPicture(10, -1, 1).empty());
}

// Corners everywhere and no two places alike: the system's detector finds corners in every grid
// cell, and almost every descriptor is far from all others.
TEST(ProceduralPicture, CornerRichAndNonRepeating) {
  const auto picture = MakeCornerRichPicture(480, 360, 21);
  OKAVision::FastCornerDetector detector;
  detector.settings().mGridColumns = 6;
  detector.settings().mGridRows = 4;
  detector.settings().mMaximumFeatures = 600;
  ASSERT_TRUE(detector.initialize(picture.width(), picture.height()));
  ASSERT_TRUE(detector.detect(picture, 3, 0.5, false));
  const auto& points = detector.featurePoints();
  ASSERT_GE(points.size(), 400u);
  std::vector<int> perCell(24, 0);
  for (const auto& p : points) {
    // Cells are rebuilt from positions with 15 pixels taken off each side: cell width (480-30)/6 =
    // 75, so x = 100 gives (100-15)/75 = 1; min puts the far edge in the last cell and max below
    // puts border points in cell 0.
    const int cx = std::min(5, static_cast<int>((p.mX - 15) / ((480 - 30) / 6)));
    const int cy = std::min(3, static_cast<int>((p.mY - 15) / ((360 - 30) / 4)));
    ++perCell[static_cast<std::size_t>(std::max(0, cy) * 6 + std::max(0, cx))];
  }
  // Even the emptiest of the 24 cells must hold 8 points.
  EXPECT_GE(*std::min_element(perCell.begin(), perCell.end()), 8);

  int unique = 0;
  int described = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].mDescriptors.empty()) continue;
    ++described;
    // Starting at 256, above the threshold of 40, a point with no other described point counts as
    // unique.
    OKAVision::uint64 nearest = 256;
    for (std::size_t j = 0; j < points.size(); ++j) {
      if (i == j || points[j].mDescriptors.empty()) continue;
      nearest = std::min(nearest, OKAVision::HammingDistance(points[i].mDescriptors[0],
                                                             points[j].mDescriptors[0]));
    }
    // Only the first descriptor of each point is compared; a point is unique when even its nearest
    // neighbour is more than 40 bits away.
    unique += nearest > 40;
  }
  // More than 90% of described points must be unique; integer division rounds the bar down, e.g.
  // 455 described gives 409.
  EXPECT_GT(unique, described * 9 / 10);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
