/*
 * Tests the drawing routines on small black canvases: thick points, clipping of integer lines,
 * plain lines in known and random cases, sub-pixel lines with unusable ends, midpoint circles and
 * closed polygons. Results are compared as sets of pixel coordinates expected to differ from the
 * black background. Random trials use fixed seeds and draw into views framed by a border, so a
 * write past the view shows in the border. Drawing on an empty image is expected to return false
 * in every routine.
 */
#include "OKAVision/Image/Drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/PixelSets.h"


namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::PixelSet;

const PixelRGB8 kBlack{{0, 0, 0}};
const PixelRGB8 kWhite{{255, 255, 255}};
const PixelRGB8 kRed{{255, 0, 0}};

// Every test starts from black so painted pixels stand out.
RGBImage Canvas(int32 width, int32 height) { return RGBImage(width, height, kBlack); }

PixelSet Painted(const RGBImage& image) { return okaapi_test::PixelsOf(image, kBlack, false); }

// Corners are inclusive, as the thickness-2 case Square(3, 4, 4, 5) shows for a 2 x 2 block.
PixelSet Square(int32 x0, int32 y0, int32 x1, int32 y1) {
  return okaapi_test::RectanglePixels(x0, y0, x1, y1);
}

TEST(DrawingTest, DrawPointFollowsTheThicknessRule) {
  struct Case {
    Point2i point;
    int8 thickness;
    PixelSet expected;
  };
  // Thickness 1 or 0 paints one pixel; 2 paints the point and the pixels right and below; 3 a
  // centred 3 x 3; 4 and 5 a centred 5 x 5; 6 a centred 7 x 7. The whole square must fit or
  // nothing is drawn, so (2, 5) with thickness 4 spans x 0 to 4 and y 3 to 7, while (1, 5) would
  // need x = -1.
  const Case cases[] = {
      {{0, 0}, 1, {{0, 0}}},
      {{9, 9}, 1, {{9, 9}}},
      {{10, 3}, 1, {}},
      {{-1, 3}, 1, {}},
      {{3, 4}, 2, Square(3, 4, 4, 5)},
      {{8, 4}, 2, Square(8, 4, 9, 5)},
      {{9, 4}, 2, {}},
      {{0, 4}, 2, {}},  // the strict lower bound applies to 2 as well
      {{1, 1}, 3, Square(0, 0, 2, 2)},
      {{0, 5}, 3, {}},
      {{8, 8}, 3, Square(7, 7, 9, 9)},
      {{4, 4}, 0, {{4, 4}}},
      {{1, 5}, 4, {}},  // the 5 x 5 square would cross the edge
      {{2, 5}, 4, Square(0, 3, 4, 7)},
      {{2, 5}, 5, Square(0, 3, 4, 7)},
      {{3, 3}, 6, Square(0, 0, 6, 6)},
      {{2, 2}, 6, {}},
      {{5, 5}, -1, {}},
      {{5, 5}, -7, {}},
      {{std::numeric_limits<int32>::max(), 5}, 6, {}},
      {{std::numeric_limits<int32>::min(), 5}, 3, {}},
  };
  for (const Case& c : cases) {
    RGBImage image = Canvas(10, 10);
    DrawPoint(image, c.point, kRed, c.thickness);
    EXPECT_EQ(Painted(image), c.expected)
        << "point " << c.point.x << "," << c.point.y << " thickness " << int(c.thickness);
  }
}

TEST(DrawingTest, ClipLineByTable) {
  struct Case {
    Point2i p0, p1;
    bool visible;
    Point2i q0, q1;
  };
  // The line x + y = 2 crosses the image at (0, 2) and (2, 0); endpoints at the int32 limits must
  // clip to columns 0 and 9 without overflow.
  const Case cases[] = {
      {{2, 3}, {7, 8}, true, {2, 3}, {7, 8}},
      {{-10, 5}, {20, 5}, true, {0, 5}, {9, 5}},
      {{5, -10}, {5, 20}, true, {5, 0}, {5, 9}},
      {{-10, -10}, {-1, 20}, false, {}, {}},
      {{12, 0}, {15, 9}, false, {}, {}},
      {{-5, -5}, {14, 14}, true, {0, 0}, {9, 9}},
      {{0, 20}, {20, 0}, false, {}, {}},  // x + y = 20 passes beyond the corner (9, 9)
      {{-2, 4}, {4, -2}, true, {0, 2}, {2, 0}},
      {{std::numeric_limits<int32>::min(), 5},
       {std::numeric_limits<int32>::max(), 5},
       true,
       {0, 5},
       {9, 5}},
  };
  const RGBImage image = Canvas(10, 10);
  for (const Case& c : cases) {
    // Outputs are preset to -99 so an invisible line can be checked to leave them untouched.
    Point2i q0{-99, -99};
    Point2i q1{-99, -99};
    const bool visible = ClipLine(image, c.p0, c.p1, q0, q1);
    ASSERT_EQ(visible, c.visible) << c.p0.x << "," << c.p0.y << " " << c.p1.x << "," << c.p1.y;
    if (!visible) {
      EXPECT_EQ(q0.x, -99);  // outputs untouched
      continue;
    }
    EXPECT_EQ(q0.x, c.q0.x);
    EXPECT_EQ(q0.y, c.q0.y);
    EXPECT_EQ(q1.x, c.q1.x);
    EXPECT_EQ(q1.y, c.q1.y);
  }
  Point2i q0, q1;
  // An empty image clips everything away.
  EXPECT_FALSE(ClipLine(RGBImage(), {1, 1}, {2, 2}, q0, q1));
}

TEST(DrawingTest, DrawLineKnownCases) {
  RGBImage image = Canvas(10, 10);
  EXPECT_TRUE(DrawLine(image, Point2i{-10, 5}, Point2i{20, 5}, kRed, 1, false));
  EXPECT_EQ(Painted(image), Square(0, 5, 9, 5));

  image = Canvas(10, 10);
  EXPECT_FALSE(DrawLine(image, Point2i{-10, -10}, Point2i{-1, 20}, kRed, 1, false));
  EXPECT_TRUE(Painted(image).empty());

  // Thickness 3: nothing at x = 0, 3 x 3 squares centred at x = 1 to 5.
  image = Canvas(10, 10);
  EXPECT_TRUE(DrawLine(image, Point2i{0, 5}, Point2i{5, 5}, kRed, 3, false));
  EXPECT_EQ(Painted(image), Square(0, 4, 6, 6));

  image = Canvas(10, 10);
  // At y = 0 every 3 x 3 square would need row -1, so nothing is drawn though the call still
  // returns true.
  EXPECT_TRUE(DrawLine(image, Point2i{0, 0}, Point2i{5, 0}, kRed, 3, false));
  EXPECT_TRUE(Painted(image).empty());

  // A single point, a diagonal and a steep line.
  image = Canvas(10, 10);
  EXPECT_TRUE(DrawLine(image, Point2i{4, 4}, Point2i{4, 4}, kRed, 1, false));
  EXPECT_EQ(Painted(image), PixelSet({{4, 4}}));
  image = Canvas(10, 10);
  // Reversed endpoints give the same diagonal.
  EXPECT_TRUE(DrawLine(image, Point2i{7, 7}, Point2i{2, 2}, kRed, 1, false));
  EXPECT_EQ(Painted(image), PixelSet({{2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}));
  image = Canvas(10, 10);
  // With dx = 1 and dy = 4, y is the major axis: one pixel per row, five in all.
  EXPECT_TRUE(DrawLine(image, Point2i{1, 1}, Point2i{2, 5}, kRed, 1, false));
  EXPECT_EQ(Painted(image), PixelSet({{1, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}));

  RGBImage empty;
  EXPECT_FALSE(DrawLine(empty, Point2i{0, 0}, Point2i{1, 1}, kRed, 1, false));
  EXPECT_FALSE(DrawLine(empty, Point2i{0, 0}, Point2i{1, 1}, kRed, 1, true));
}

// Distance of pixel centre (x, y) from the infinite line through a and b.
double DistanceToLine(double x, double y, Point2i a, Point2i b) {
  // Uses the cross product divided by the segment length; equal endpoints fall back to the
  // distance from the point.
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length = std::hypot(dx, dy);
  if (length == 0.0) return std::hypot(x - a.x, y - a.y);
  return std::fabs(dy * (x - a.x) - dx * (y - a.y)) / length;
}

// A plain line must paint exactly max(|dx|, |dy|) + 1 pixels, one per step on the major axis,
// include both ends, and keep every pixel within 0.75 of the ideal line.
TEST(DrawingTest, RandomLinesStayOnTheSegmentAndReachBothEnds) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32> inside(0, 39);
  for (int trial = 0; trial < 300; ++trial) {
    const Point2i a{inside(random), inside(random)};
    const Point2i b{inside(random), inside(random)};
    RGBImage image = Canvas(40, 40);
    ASSERT_TRUE(DrawLine(image, a, b, kRed, 1, false));
    const PixelSet painted = Painted(image);
    EXPECT_EQ(painted.size(),
              static_cast<std::size_t>(std::max(std::abs(b.x - a.x), std::abs(b.y - a.y)) + 1));
    EXPECT_EQ(painted.count({a.x, a.y}), 1u);
    EXPECT_EQ(painted.count({b.x, b.y}), 1u);
    for (const auto& [x, y] : painted) ASSERT_LE(DistanceToLine(x, y, a, b), 0.75);
  }
}

TEST(DrawingTest, ClippedLinesStayNearTheLineAndInsideTheImage) {
  std::mt19937 random(11);
  // Endpoints range far outside the 40 x 40 view so most lines need clipping.
  std::uniform_int_distribution<int32> wide(-200, 240);
  int drawn = 0;
  for (int trial = 0; trial < 500; ++trial) {
    const Point2i a{wide(random), wide(random)};
    const Point2i b{wide(random), wide(random)};
    // Draw into a view framed by sentinel pixels, so any write outside the view shows.
    RGBImage frame = Canvas(44, 44);
    RGBImage view = frame.getROI(2, 2, 40, 40);
    // Even trials draw anti-aliased, odd trials plain; only plain lines get the distance check,
    // after removing the view offset of 2.
    const bool visible = DrawLine(view, a, b, kRed, 1, trial % 2 == 0);
    for (const auto& [x, y] : Painted(frame)) {
      ASSERT_TRUE(x >= 2 && x < 42 && y >= 2 && y < 42) << "wrote outside at " << x << "," << y;
      if (trial % 2 == 1) {
        ASSERT_LE(DistanceToLine(x - 2, y - 2, a, b), 2.0);
      }
    }
    drawn += visible ? 1 : 0;
  }
  // Guards against a run where almost nothing is visible and the checks pass trivially.
  EXPECT_GT(drawn, 50);
}

TEST(DrawingTest, SubPixelLinesRoundTheirEndsAndRejectUnusableEnds) {
  RGBImage image = Canvas(10, 10);
  // Ends are rounded to the nearest pixel: 1.4 to 1, 5.5 up to 6, 2.6 to 3.
  EXPECT_TRUE(
      DrawLine(image, Eigen::Vector2f(1.4f, 2.6f), Eigen::Vector2f(5.5f, 2.6f), kRed, 1, false));
  EXPECT_EQ(Painted(image), Square(1, 3, 6, 3));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN, infinity, 3e9 beyond the int32 range and -1e20 must each be refused in both modes without
  // painting.
  for (const Eigen::Vector2f& bad : {Eigen::Vector2f(nan, 1.0f), Eigen::Vector2f(1.0f, inf),
                                     Eigen::Vector2f(3e9f, 1.0f), Eigen::Vector2f(1.0f, -1e20f)}) {
    RGBImage canvas = Canvas(10, 10);
    EXPECT_FALSE(DrawLine(canvas, Eigen::Vector2f(5.0f, 5.0f), bad, kRed, 1, false));
    EXPECT_FALSE(DrawLine(canvas, bad, Eigen::Vector2f(5.0f, 5.0f), kRed, 1, true));
    EXPECT_TRUE(Painted(canvas).empty());
  }
  // Far but usable ends are clipped like integer ones.
  image = Canvas(10, 10);
  // 1e8 still fits in int32, so these ends are kept and clipped, and 4.2 rounds to row 4.
  EXPECT_TRUE(
      DrawLine(image, Eigen::Vector2f(-1e8f, 4.2f), Eigen::Vector2f(1e8f, 4.2f), kRed, 1, false));
  EXPECT_EQ(Painted(image), Square(0, 4, 9, 4));
}

TEST(DrawingTest, DrawCircleKnownCases) {
  RGBImage image = Canvas(10, 10);
  // Radius 1 paints the eight neighbours of the centre but not the centre.
  EXPECT_TRUE(DrawCircle(image, {5, 5}, kRed, 1, 1));
  PixelSet ring = Square(4, 4, 6, 6);
  ring.erase({5, 5});
  EXPECT_EQ(Painted(image), ring);

  image = Canvas(10, 10);
  EXPECT_TRUE(DrawCircle(image, {5, 5}, kRed, 0, 1));
  EXPECT_EQ(Painted(image), PixelSet({{5, 5}}));

  // Radius 3: the midpoint circle, symmetric under the eight octant reflections.
  image = Canvas(10, 10);
  EXPECT_TRUE(DrawCircle(image, {4, 4}, kRed, 3, 1));
  const PixelSet expected = {{7, 4}, {1, 4}, {4, 7}, {4, 1}, {7, 5}, {1, 5}, {7, 3}, {1, 3},
                             {5, 7}, {3, 7}, {5, 1}, {3, 1}, {6, 6}, {2, 6}, {6, 2}, {2, 2}};
  EXPECT_EQ(Painted(image), expected);

  // Partly outside: the inside points only.
  image = Canvas(10, 10);
  // With the centre at the corner only the quadrant inside the image remains: five of the sixteen
  // points.
  EXPECT_TRUE(DrawCircle(image, {0, 0}, kRed, 3, 1));
  EXPECT_EQ(Painted(image), PixelSet({{3, 0}, {0, 3}, {2, 2}, {3, 1}, {1, 3}}));

  // Far away, huge or on an empty image.
  image = Canvas(10, 10);
  // A far centre or a huge radius still returns true but paints nothing.
  EXPECT_TRUE(DrawCircle(image, {std::numeric_limits<int32>::max(), 0}, kRed, 5, 3));
  EXPECT_TRUE(DrawCircle(image, {5, 5}, kRed, std::numeric_limits<int32>::max(), 1));
  EXPECT_TRUE(Painted(image).empty());
  RGBImage empty;
  EXPECT_FALSE(DrawCircle(empty, {0, 0}, kRed, 3, 1));
}

TEST(DrawingTest, DrawPolygonClosesTheOutline) {
  RGBImage image = Canvas(10, 10);
  // Four vertices give a rectangle outline, including the closing edge from (1, 4) back to (1, 1),
  // with its interior left black.
  EXPECT_TRUE(DrawPolygon(image, {{1, 1}, {6, 1}, {6, 4}, {1, 4}}, kRed, 1));
  PixelSet outline = Square(1, 1, 6, 4);
  for (const auto& p : Square(2, 2, 5, 3)) outline.erase(p);
  EXPECT_EQ(Painted(image), outline);

  // Fewer than three vertices are refused and nothing is painted.
  for (const std::vector<Point2i>& tooFew : {std::vector<Point2i>{}, std::vector<Point2i>{{1, 1}},
                                             std::vector<Point2i>{{1, 1}, {5, 5}}}) {
    RGBImage canvas = Canvas(10, 10);
    EXPECT_FALSE(DrawPolygon(canvas, tooFew, kRed, 1));
    EXPECT_TRUE(Painted(canvas).empty());
  }
  RGBImage empty;
  EXPECT_FALSE(DrawPolygon(empty, {{1, 1}, {6, 1}, {6, 4}}, kRed, 1));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
