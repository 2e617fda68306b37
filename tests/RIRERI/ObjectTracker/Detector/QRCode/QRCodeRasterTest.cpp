/*
 * Checks line rasterisation and polygon spans on small images: which pixels a line between integer
 * points visits and in what order, how off-image points are clipped or kept, and which inclusive
 * column range each polygon row covers.
 */
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeRaster.h"

#include <gtest/gtest.h>

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::Point2i;

std::vector<std::array<int, 2>> AsPairs(const std::vector<Point2i>& points) {
  std::vector<std::array<int, 2>> pairs;
  for (const Point2i& p : points) pairs.push_back({p.x, p.y});
  return pairs;
}

TEST(QRCodeRasterTest, RasterizeLineCases) {
  const OKAVision::GrayImage image(20, 10, OKAVision::PixelGray8{{0}});
  struct Case {
    Point2i from, to;
    bool noClip;
    std::vector<std::array<int, 2>> expected;
  };
  // Vertical and horizontal lines come out in ascending order even when drawn backwards, while the
  // sloped line from (3,1) to (0,0) keeps its drawing direction. With clipping only in-image
  // points remain, and a line wholly outside gives none.
  const std::vector<Case> cases{
      {{5, 3}, {5, 0}, false, {{5, 0}, {5, 1}, {5, 2}, {5, 3}}},
      {{0, 0}, {3, 1}, false, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {{3, 2}, {1, 2}, false, {{1, 2}, {2, 2}, {3, 2}}},
      {{3, 1}, {0, 0}, false, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {{-3, 2}, {2, 2}, false, {{0, 2}, {1, 2}, {2, 2}}},       // clipped
      {{-3, 2}, {-1, 2}, true, {{-3, 2}, {-2, 2}, {-1, 2}}},    // not clipped
      {{-5, -5}, {-1, -2}, false, {}},                          // outside
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsPairs(RasterizeLine(image, c.from, c.to, c.noClip)), c.expected)
        << c.from.x << "," << c.from.y << " -> " << c.to.x << "," << c.to.y;
  }
  // An empty image yields no points even when clipping is off.
  EXPECT_TRUE(RasterizeLine(OKAVision::GrayImage(), {0, 0}, {1, 1}, true).empty());
}

TEST(QRCodeRasterTest, PolygonSpansOfASquareAndOfOneRow) {
  OKAVision::GrayImage image(20, 10, OKAVision::PixelGray8{{9}});
  // Spans include both end columns: the square from x 2 to 6 gives [2, 6] on each of rows 1 to 4.
  const PolygonSpans square = ComputePolygonSpans(image, {{2, 1}, {6, 1}, {6, 4}, {2, 4}});
  EXPECT_EQ(square.mFirstRow, 1);
  EXPECT_EQ(square.mLastRow, 4);
  EXPECT_EQ(square.mMinX, 2);
  EXPECT_EQ(square.mMaxX, 6);
  ASSERT_EQ(square.mSpans.size(), 4u);
  for (const auto& span : square.mSpans) EXPECT_EQ(span, (std::array<int, 2>{2, 6}));

  FillPolygonSpans(image, square, 0);
  EXPECT_EQ(image.at(2, 1)[0], 0);
  EXPECT_EQ(image.at(6, 4)[0], 0);
  EXPECT_EQ(image.at(7, 4)[0], 9);
  EXPECT_EQ(image.at(4, 5)[0], 9);

  // Three collinear vertices on one row still give one span, running from the smallest to the
  // largest x.
  const PolygonSpans row = ComputePolygonSpans(image, {{3, 7}, {9, 7}, {5, 7}});
  EXPECT_EQ(row.mFirstRow, 7);
  EXPECT_EQ(row.mLastRow, 7);
  ASSERT_EQ(row.mSpans.size(), 1u);
  EXPECT_EQ(row.mSpans[0], (std::array<int, 2>{3, 9}));

  // Spans are clamped to the image.
  const PolygonSpans wide = ComputePolygonSpans(image, {{-4, 2}, {30, 2}, {30, 3}, {-4, 3}});
  ASSERT_EQ(wide.mSpans.size(), 2u);
  // Here x from -4 to 30 is clamped to [0, 19] on the 20-pixel-wide image.
  EXPECT_EQ(wide.mSpans[0], (std::array<int, 2>{0, 19}));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
