#include "OKAVision/Tracking/EdgeSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::EdgeSearchCandidate;
using OKAVision::EdgeSearchSettings;
using OKAVision::EdgeSearchWork;
using OKAVision::GrayImage;
using OKAVision::searchAlongNormal;
using OKAVision::suppressNonMaxima;

// 60 x 40 grey image: 40 left of column `edgeColumn`, 200 from it on.
GrayImage VerticalStep(int edgeColumn) {
  GrayImage image(60, 40, {{40}});
  for (int y = 0; y < 40; ++y) {
    for (int x = edgeColumn; x < 60; ++x) image.at(x, y)[0] = 200;
  }
  return image;
}

EdgeSearchSettings Settings(int range) {
  EdgeSearchSettings settings;
  settings.mRange = range;
  return settings;
}

struct SearchCase {
  const char* name;
  Eigen::Vector2f position;
  Eigen::Vector2f normal;
  int range;
  std::vector<int> expectedColumns;  // candidates' x, all on row 20 for horizontal searches
};

// The step between columns 30 and 31 is found at column 31 (the pixel whose grey value steps
// from its predecessor on the line), from either side and along either normal direction, when it
// lies within half the range; never along a normal across which the image does not change.
TEST(EdgeSearch, FindsTheStepWithinHalfTheRange) {
  const GrayImage image = VerticalStep(31);
  const float c45 = std::sqrt(0.5f);
  const SearchCase cases[] = {
      {"from the left", {28.0f, 20.0f}, {1.0f, 0.0f}, 10, {31}},
      {"from the right", {34.0f, 20.0f}, {1.0f, 0.0f}, 10, {31}},
      {"reversed normal", {28.0f, 20.0f}, {-1.0f, 0.0f}, 10, {30}},
      {"just out of range", {25.0f, 20.0f}, {1.0f, 0.0f}, 10, {}},
      {"wider range", {25.0f, 20.0f}, {1.0f, 0.0f}, 12, {31}},
      {"along the edge", {31.0f, 20.0f}, {0.0f, 1.0f}, 10, {}},
      {"oblique normal", {28.0f, 20.0f}, {c45, c45}, 10, {}},
      {"range 0", {31.0f, 20.0f}, {1.0f, 0.0f}, 0, {31}},
  };
  for (const SearchCase& c : cases) {
    const auto found = searchAlongNormal(image, c.position, c.normal, Settings(c.range));
    ASSERT_EQ(found.size(), c.expectedColumns.size()) << c.name;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].mPixel.x(), c.expectedColumns[i]) << c.name;
      EXPECT_EQ(found[i].mPixel.y(), 20) << c.name;
      EXPECT_EQ(found[i].mMagnitude, 160 * 160) << c.name;
    }
  }
}

// 60 x 40 image of a vertical edge at column position `edge` (pixel centres at integers),
// each pixel's grey the area-weighted mean of 40 left and 200 right of the edge.
GrayImage AntialiasedStep(float edge) {
  GrayImage image(60, 40, {{40}});
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 60; ++x) {
      const float bright = std::clamp(float(x) + 0.5f - edge, 0.0f, 1.0f);
      image.at(x, y)[0] = static_cast<std::uint8_t>(std::lround(40.0f + 160.0f * bright));
    }
  }
  return image;
}

// The sub-pixel position lies on the edge itself, not on the pixel after it in search order:
// a whole pixel's bias along the normal would turn poses fitted to edges of both directions.
// Within a tenth of a pixel for edges between pixel centres and on them, searched along either
// normal direction and obliquely.
TEST(EdgeSearch, SubPixelPositionLiesOnTheEdge) {
  const float c30 = std::cos(0.5236f), s30 = std::sin(0.5236f);
  for (const float edge : {30.5f, 30.75f, 31.0f, 31.25f, 31.4f}) {
    const GrayImage image = AntialiasedStep(edge);
    const Eigen::Vector2f normals[] = {{1.0f, 0.0f}, {-1.0f, 0.0f}, {c30, s30}, {-c30, s30}};
    for (const Eigen::Vector2f& normal : normals) {
      EdgeSearchSettings settings = Settings(12);
      settings.mMinAlignment = 0.8f;
      const auto found = searchAlongNormal(image, {28.0f, 20.0f}, normal, settings);
      ASSERT_EQ(found.size(), 1u) << edge << " " << normal.transpose();
      EXPECT_NEAR(found[0].mSubPixel.x(), edge, 0.1f) << normal.transpose();
      // Along the line through the pixel found.
      const Eigen::Vector2f along = found[0].mSubPixel - found[0].mPixel.cast<float>();
      EXPECT_NEAR(along.x() * normal.y() - along.y() * normal.x(), 0.0f, 1e-4f);
    }
  }
}

// Nothing is found in a uniform image, from a position outside the image or not finite, with a
// zero normal, or where the line would need the one-pixel border.
TEST(EdgeSearch, RefusesPositionsAndLinesItCannotUse) {
  const GrayImage uniform(60, 40, {{90}});
  EXPECT_TRUE(searchAlongNormal(uniform, {30.0f, 20.0f}, {1.0f, 0.0f}, Settings(20)).empty());
  const GrayImage image = VerticalStep(31);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Eigen::Vector2f positions[] = {{-1.5f, 20.0f}, {60.0f, 20.0f}, {30.0f, 40.5f},
                                       {nan, 20.0f},   {30.0f, inf},   {-inf, 5.0f}};
  for (const auto& p : positions) {
    EXPECT_TRUE(searchAlongNormal(image, p, {1.0f, 0.0f}, Settings(10)).empty()) << p.transpose();
  }
  EXPECT_TRUE(searchAlongNormal(image, {28.0f, 20.0f}, {0.0f, 0.0f}, Settings(10)).empty());
  EXPECT_TRUE(searchAlongNormal(image, {28.0f, 20.0f}, {nan, 0.0f}, Settings(10)).empty());
}

// A line that starts before the image is clipped to its interior instead of being abandoned:
// an edge right at the first interior column and an edge far along a huge range are found.
TEST(EdgeSearch, LinesStartingOutsideTheImageAreClipped) {
  const GrayImage borderStep = VerticalStep(1);
  const auto first = searchAlongNormal(borderStep, {3.0f, 20.0f}, {1.0f, 0.0f}, Settings(10));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].mPixel.x(), 1);
  EXPECT_EQ(first[0].mPosition, -2);
  const auto far =
      searchAlongNormal(VerticalStep(31), {5.0f, 20.0f}, {1.0f, 0.0f}, Settings(1 << 20));
  ASSERT_EQ(far.size(), 1u);
  EXPECT_EQ(far[0].mPixel.x(), 31);
  // Leaving the interior ends the line: a step in the last column is not reached.
  GrayImage lastColumn(60, 40, {{40}});
  for (int y = 0; y < 40; ++y) lastColumn.at(59, y)[0] = 200;
  EXPECT_TRUE(searchAlongNormal(lastColumn, {55.0f, 20.0f}, {1.0f, 0.0f}, Settings(20)).empty());
}

// Two edges on one line farther apart than the suppression radius are both kept, in search
// order; a diagonal line steps one pixel along its dominant axis.
TEST(EdgeSearch, KeepsSeparateEdgesAndStepsAlongTheDominantAxis) {
  GrayImage image = VerticalStep(25);
  for (int y = 0; y < 40; ++y) {
    for (int x = 35; x < 60; ++x) image.at(x, y)[0] = 40;
  }
  const auto found = searchAlongNormal(image, {30.0f, 20.0f}, {1.0f, 0.0f}, Settings(20));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].mPixel.x(), 25);
  EXPECT_EQ(found[1].mPixel.x(), 35);
  EXPECT_LT(found[0].mPosition, found[1].mPosition);

  // Horizontal step between rows 19 and 20, searched along a normal of 10 degrees from y.
  GrayImage rows(60, 40, {{40}});
  for (int y = 20; y < 40; ++y) {
    for (int x = 0; x < 60; ++x) rows.at(x, y)[0] = 200;
  }
  const float angle = 80.0f * 3.14159265f / 180.0f;
  const auto oblique = searchAlongNormal(rows, {30.0f, 16.0f}, {std::cos(angle), std::sin(angle)},
                                         Settings(12));
  ASSERT_EQ(oblique.size(), 1u);
  EXPECT_EQ(oblique[0].mPixel.y(), 20);
  EXPECT_EQ(oblique[0].mPosition, 4);
}

struct SuppressionCase {
  const char* name;
  std::vector<std::pair<int, int>> candidates;  // (line position, magnitude)
  int radius;
  std::vector<bool> kept;
};

TEST(EdgeSearch, SuppressesNonMaxima) {
  const SuppressionCase cases[] = {
      {"equal neighbours keep the earlier", {{0, 5}, {1, 5}}, 2, {true, false}},
      {"two peaks beyond the radius", {{0, 3}, {1, 9}, {2, 4}, {6, 8}, {7, 2}}, 2,
       {false, true, false, true, false}},
      {"falling slope is suppressed far away", {{0, 9}, {5, 7}, {10, 5}}, 2,
       {true, false, false}},
      {"rising slope before the peak", {{0, 2}, {4, 5}, {8, 9}}, 1, {false, false, true}},
      {"separate equal peaks", {{0, 6}, {5, 1}, {9, 6}}, 2, {true, false, true}},
      {"single", {{3, 1}}, 2, {true}},
      {"none", {}, 2, {}},
  };
  for (const SuppressionCase& c : cases) {
    std::vector<EdgeSearchCandidate> candidates;
    for (const auto& [position, magnitude] : c.candidates) {
      EdgeSearchCandidate candidate;
      candidate.mPosition = position;
      candidate.mMagnitude = magnitude;
      candidates.push_back(candidate);
    }
    EXPECT_EQ(suppressNonMaxima(candidates, c.radius), c.kept) << c.name;
  }
}

// The rule written out literally: repeatedly keep the strongest unprocessed candidate (the
// earliest on ties) and walk away from it, suppressing what lies within the radius or falls
// below its neighbour towards the kept one.
std::vector<bool> LiteralSuppression(const std::vector<EdgeSearchCandidate>& candidates,
                                     int radius) {
  const int count = static_cast<int>(candidates.size());
  std::vector<bool> processed(candidates.size(), false);
  std::vector<bool> kept(candidates.size(), false);
  for (;;) {
    int best = -1;
    for (int i = 0; i < count; ++i) {
      if (!processed[i] && (best < 0 || candidates[i].mMagnitude > candidates[best].mMagnitude)) {
        best = i;
      }
    }
    if (best < 0) return kept;
    kept[best] = processed[best] = true;
    for (const int step : {1, -1}) {
      for (int i = best + step; i >= 0 && i < count; i += step) {
        if (processed[i]) continue;
        if (std::abs(candidates[i].mPosition - candidates[best].mPosition) <= radius ||
            candidates[i].mMagnitude < candidates[i - step].mMagnitude) {
          processed[i] = true;
        }
      }
    }
  }
}

// Random lines with many ties and plateaus: the suppression keeps what the literal rule keeps.
TEST(EdgeSearch, SuppressionAgreesWithTheLiteralRule) {
  std::uint32_t state = 987u;
  const auto next = [&state](std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  int keptSeveral = 0;
  for (int line = 0; line < 2000; ++line) {
    std::vector<EdgeSearchCandidate> candidates(next(24));
    int position = -12;
    for (EdgeSearchCandidate& candidate : candidates) {
      position += 1 + static_cast<int>(next(3));
      candidate.mPosition = position;
      candidate.mMagnitude = static_cast<int>(next(6));  // few values: many equal magnitudes
    }
    const int radius = static_cast<int>(next(4));
    const std::vector<bool> expected = LiteralSuppression(candidates, radius);
    ASSERT_EQ(suppressNonMaxima(candidates, radius), expected) << "line " << line;
    keptSeveral += std::count(expected.begin(), expected.end(), true) > 1 ? 1 : 0;
  }
  EXPECT_GT(keptSeveral, 500);
}

// The search into a reused list gives what the returning search gives, line after line: lines
// with several, one and no candidates in turn, on a textured image, each clearing what the last
// left.
TEST(EdgeSearch, ReusedListMatchesTheReturnedOne) {
  GrayImage image(80, 60, {{0}});
  std::uint32_t state = 12345u;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 80; ++x) {
      state = state * 1664525u + 1013904223u;
      // Bands 7 pixels wide with noise: several edges on most horizontal lines.
      image.at(x, y)[0] = static_cast<std::uint8_t>(((x / 7) % 2) * 150 + (state >> 28));
    }
  }
  std::vector<EdgeSearchCandidate> reused;
  EdgeSearchWork work;
  int lines = 0, empty = 0, several = 0;
  for (int y = 2; y < 58; y += 3) {
    for (int x = 3; x < 78; x += 5) {
      for (const Eigen::Vector2f& normal : {Eigen::Vector2f(1.0f, 0.0f),
                                            Eigen::Vector2f(0.0f, 1.0f),
                                            Eigen::Vector2f(0.6f, 0.8f)}) {
        const Eigen::Vector2f position(float(x) + 0.3f, float(y));
        const EdgeSearchSettings settings = Settings(20);
        const auto returned = searchAlongNormal(image, position, normal, settings);
        searchAlongNormal(image, position, normal, settings, reused, work);
        ASSERT_EQ(reused.size(), returned.size()) << x << " " << y;
        for (std::size_t i = 0; i < returned.size(); ++i) {
          EXPECT_EQ(reused[i].mPosition, returned[i].mPosition);
          EXPECT_EQ(reused[i].mPixel, returned[i].mPixel);
          EXPECT_EQ(reused[i].mMagnitude, returned[i].mMagnitude);
          EXPECT_EQ(reused[i].mSubPixel, returned[i].mSubPixel);
        }
        ++lines;
        empty += returned.empty() ? 1 : 0;
        several += returned.size() > 1 ? 1 : 0;
      }
    }
  }
  EXPECT_GT(empty, lines / 10);
  EXPECT_GT(several, lines / 10);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
