#include "OKAVision/Geometry/Sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::sortByPairDistance;

TEST(SortTest, CollinearPointsFarthestFirst) {
  const std::vector<Eigen::Vector2i> points = {{0, 0}, {1, 0}, {10, 0}};
  EXPECT_EQ(sortByPairDistance(points, 0), (std::vector<int>{0, 2, 1}));
  const std::vector<Eigen::Vector3f> points3 = {{0, 0, 0}, {0, 1, 0}, {0, 10, 0}};
  EXPECT_EQ(sortByPairDistance(points3, 0.0f), (std::vector<int>{0, 2, 1}));
  EXPECT_TRUE(sortByPairDistance(std::vector<Eigen::Vector2i>{}, 0).empty());
  EXPECT_EQ(sortByPairDistance(std::vector<Eigen::Vector2i>{{5, 5}}, 0), (std::vector<int>{0}));
  // A count larger than the points gives all of them; a smaller one cuts the order.
  EXPECT_EQ(sortByPairDistance(points, 0, 7).size(), 3u);
  EXPECT_EQ(sortByPairDistance(points, 0, 2), (std::vector<int>{0, 2}));
}

// Every chosen point is the one farthest from those chosen before it, checked against a
// straightforward recomputation on random points.
TEST(SortTest, EachStepTakesTheFarthestRemainingPoint) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coordinate(-200, 200);
  std::vector<Eigen::Vector2i> points(300);
  for (auto& p : points) p = {coordinate(rng), coordinate(rng)};
  const std::vector<int> order = sortByPairDistance(points, 0, 60);
  ASSERT_EQ(order.size(), 60u);
  for (std::size_t k = 2; k < order.size(); ++k) {
    auto nearestChosen = [&](int candidate) {
      long best = -1;
      for (std::size_t c = 0; c < k; ++c) {
        const long d = (points[candidate] - points[order[c]]).cast<long>().squaredNorm();
        if (best < 0 || d < best) best = d;
      }
      return best;
    };
    long farthest = -1;
    for (int i = 0; i < static_cast<int>(points.size()); ++i) {
      if (std::find(order.begin(), order.begin() + static_cast<long>(k), i) !=
          order.begin() + static_cast<long>(k)) {
        continue;
      }
      farthest = std::max(farthest, nearestChosen(i));
    }
    EXPECT_EQ(nearestChosen(order[k]), farthest) << k;
  }
}

// A minimum distance stops the walk; the rest is a seeded shuffle of the other indices, the same
// for the same seed on two fresh threads and again on one thread after other shuffles, every
// index at most once; another seed shuffles otherwise.
TEST(SortTest, MinimumDistanceFillsWithSeededShuffle) {
  std::vector<Eigen::Vector2i> points;
  for (int k = 0; k < 20; ++k) points.push_back({k, 0});
  std::vector<int> a, b, c, d, other;
  std::thread([&] { a = sortByPairDistance(points, 50, 12, 9u); }).join();
  std::thread([&] {
    b = sortByPairDistance(points, 50, 12, 9u);
    other = sortByPairDistance(points, 50, 12, 10u);
    sortByPairDistance(points, 50, 12);
    c = sortByPairDistance(points, 50, 12, 9u);
  }).join();
  d = sortByPairDistance(points, 50, 12, 9u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a, d);
  EXPECT_NE(a, other);
  ASSERT_EQ(a.size(), 12u);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[1], 19);
  std::vector<int> sorted = a;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
