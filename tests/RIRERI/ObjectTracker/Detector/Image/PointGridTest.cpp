/*
 * Checks PointGrid's radius queries against a brute-force pass over the same listed indices.
 * WithinByScan gives the reference answer and WithinByGrid collects what forEachWithin reports.
 * Both results are sorted before comparing, so the order in which the grid visits points does not
 * matter. The second test covers cell sizes, indices and queries that should find nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "RIRERI/ObjectTracker/Detector/Image/PointGrid.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::uint64;
using RIRERI::PointGrid;

// The listed finite points within `radius` of `centre`, ascending, by a pass over all.
std::vector<uint64> WithinByScan(const std::vector<Eigen::Vector2d>& points,
                                 const std::vector<uint64>& indices, const Eigen::Vector2d& centre,
                                 double radius) {
  std::vector<uint64> found;
  for (uint64 i : indices) {
    // Non-finite points never enter the reference, and the comparison is inclusive, so a point
    // exactly at `radius` counts and radius 0 matches only a point equal to the centre.
    if (points[i].allFinite() && (points[i] - centre).squaredNorm() <= radius * radius) {
      found.push_back(i);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<uint64> WithinByGrid(const PointGrid& grid, const Eigen::Vector2d& centre,
                                 double radius) {
  std::vector<uint64> found;
  // Each reported squared distance is checked as it arrives, so a point the grid reports outside
  // the circle fails even if the index lists still match.
  grid.forEachWithin(centre, radius, [&](uint64 i, double squared) {
    EXPECT_GE(squared, 0.0);
    EXPECT_LE(squared, radius * radius);
    found.push_back(i);
  });
  std::sort(found.begin(), found.end());
  return found;
}

// The grid finds exactly the points a full scan finds, for frames of corners, points on cell
// borders, a far-flung point that makes the cells grow, non-finite points and a listed subset.
TEST(PointGrid, FindsWhatAFullScanFinds) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> x(0.0, 640.0), y(0.0, 480.0);
  std::vector<Eigen::Vector2d> frame;
  for (int i = 0; i < 900; ++i) frame.emplace_back(x(rng), y(rng));
  std::vector<Eigen::Vector2d> borders;
  // Both coordinates are multiples of 50, e.g. i = 7 gives (350, 100), so with 50-pixel cells
  // every point lies on a cell edge.
  for (int i = 0; i <= 12; ++i) borders.emplace_back(50.0 * i, 50.0 * (i % 5));
  std::vector<Eigen::Vector2d> farFlung = frame;
  // The centre list also queries at exactly this point, where radius 0 must find it alone.
  farFlung.emplace_back(1e12, -3e11);
  std::vector<Eigen::Vector2d> nonFinite = frame;
  nonFinite[3].x() = std::nan("");
  nonFinite[7].y() = std::numeric_limits<double>::infinity();
  const auto all = [](const std::vector<Eigen::Vector2d>& points) {
    std::vector<uint64> indices(points.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    return indices;
  };
  std::vector<uint64> everyThird;
  // Indices 0, 3, …, 897 (300 of them), so frame points left off the list must stay unreported
  // even when inside the circle.
  for (uint64 i = 0; i < frame.size(); i += 3) everyThird.push_back(i);
  struct Case {
    std::string name;
    // A reference member: the vectors declared above outlive `cases`.
    const std::vector<Eigen::Vector2d>& points;
    std::vector<uint64> indices;
    double cellSize;
  };
  const std::vector<Case> cases = {
      {"frame corners", frame, all(frame), 50.0},
      {"cells larger than the frame", frame, all(frame), 1000.0},
      {"points on cell borders", borders, all(borders), 50.0},
      {"a far-flung point", farFlung, all(farFlung), 50.0},
      {"non-finite points", nonFinite, all(nonFinite), 50.0},
      {"a listed subset", frame, everyThird, 50.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PointGrid grid(c.points, c.indices, c.cellSize);
    for (const Eigen::Vector2d& centre :
         {Eigen::Vector2d(320.0, 240.0), Eigen::Vector2d(0.0, 0.0), Eigen::Vector2d(600.0, 50.0),
          Eigen::Vector2d(-400.0, 900.0), Eigen::Vector2d(1e12, -3e11)}) {
      // 49.9 and 50.0 sit just under and exactly at the 50-pixel cell size.
      for (const double radius : {0.0, 1.0, 49.9, 50.0, 150.0, 300.0, 2000.0}) {
        EXPECT_EQ(WithinByGrid(grid, centre, radius),
                  WithinByScan(c.points, c.indices, centre, radius))
            << "centre " << centre.transpose() << " radius " << radius;
      }
    }
  }
}

// Unusable cell sizes, indices past the points and unusable queries find nothing.
TEST(PointGrid, UnusableInputFindsNothing) {
  const std::vector<Eigen::Vector2d> points = {{10.0, 10.0}, {20.0, 20.0}};
  for (const double cellSize : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    const PointGrid grid(points, {0, 1}, cellSize);
    EXPECT_EQ(grid.size(), 0u) << cellSize;
    EXPECT_TRUE(WithinByGrid(grid, {15.0, 15.0}, 100.0).empty());
  }
  // Only index 1 is in range; (20, 20) is about 7.07 from (15, 15), so it alone is found, while
  // index 0 is not listed.
  const PointGrid pastTheEnd(points, {1, 2, 99}, 10.0);
  EXPECT_EQ(WithinByGrid(pastTheEnd, {15.0, 15.0}, 100.0), std::vector<uint64>{1});
  const PointGrid grid(points, {0, 1}, 10.0);
  // A NaN centre, then a negative or NaN radius, each find nothing.
  EXPECT_TRUE(WithinByGrid(grid, {std::nan(""), 15.0}, 100.0).empty());
  EXPECT_TRUE(WithinByGrid(grid, {15.0, 15.0}, -1.0).empty());
  EXPECT_TRUE(WithinByGrid(grid, {15.0, 15.0}, std::nan("")).empty());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
