#include "RIRERI/ObjectTracker/Detector/Image/NeighbourSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/ImageTestUtils.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::uint32;

// Right matches: a 6 x 5 grid of plane points seen at `scale` pixels per unit, turned by 40
// degrees around frame pixel (300, 200), matched in a view of that scale.
std::vector<SupportPoint> RightMatches(double scale) {
  std::vector<SupportPoint> points;
  const double c = std::cos(0.7), s = std::sin(0.7);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      const Eigen::Vector2d plane(0.01 * x, 0.01 * y);
      const Eigen::Vector2d turned(c * plane.x() - s * plane.y(), s * plane.x() + c * plane.y());
      points.push_back({Eigen::Vector2d(300.0, 200.0) + scale * turned, plane, scale});
    }
  }
  return points;
}

// Wrong matches spread over the frame and the plane, matched in views of any scale.
std::vector<SupportPoint> WrongMatches(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<SupportPoint> points;
  for (std::size_t i = 0; i < count; ++i) {
    points.push_back({Eigen::Vector2d(640.0 * u(random), 480.0 * u(random)),
                      Eigen::Vector2d(0.2 * u(random), 0.16 * u(random)),
                      std::exp(std::log(600.0) + std::log(8.0) * u(random))});
  }
  return points;
}

// The definition pair by pair, without cells.
std::vector<uint32> SupportByDefinition(const std::vector<SupportPoint>& points, double radius,
                                        double tolerance) {
  std::vector<uint32> support(points.size(), 0);
  auto usable = [](const SupportPoint& p) {
    return std::isfinite(p.mScale) && p.mScale > 0.0 && p.mFrame.allFinite() &&
           p.mFrame.cwiseAbs().maxCoeff() < 1e9 && p.mPlane.allFinite();
  };
  for (std::size_t i = 0; i < points.size(); ++i) {
    const SupportPoint& e = points[i];
    if (!usable(e)) continue;
    for (const SupportPoint& o : points) {
      if (!usable(o)) continue;
      const double frameSquared = (o.mFrame - e.mFrame).squaredNorm();
      if (frameSquared < 1.0 || frameSquared > radius * radius) continue;
      if (o.mScale * tolerance < e.mScale || o.mScale > e.mScale * tolerance) continue;
      const double expectedSquared = frameSquared * (1.0 / (e.mScale * e.mScale));
      const double planeSquared = (o.mPlane - e.mPlane).squaredNorm();
      support[i] += planeSquared * tolerance * tolerance >= expectedSquared &&
                    planeSquared <= expectedSquared * (tolerance * tolerance);
    }
  }
  return support;
}

// Right and wrong matches, corners matched several times, points on cell borders and at the
// radius, far-flung and unusable ones.
std::vector<SupportPoint> MixedMatches(std::uint32_t seed) {
  std::vector<SupportPoint> points = RightMatches(600.0 + 100.0 * seed);
  const std::vector<SupportPoint> wrong = WrongMatches(400 * seed, seed);
  points.insert(points.end(), wrong.begin(), wrong.end());
  for (std::size_t i = 0; i < 40; ++i) {  // the same corners matched again, elsewhere
    SupportPoint again = points[(i * 37) % points.size()];
    again.mPlane += Eigen::Vector2d(0.001 * i, -0.002);
    points.push_back(again);
  }
  for (int k = 0; k < 20; ++k) {  // exactly on cell borders and 40 pixels apart
    points.push_back(
        {Eigen::Vector2d(40.0 * k, 40.0 * (k % 5)), Eigen::Vector2d(0.01 * k, 0.0), 650.0});
  }
  points.push_back({Eigen::Vector2d(5e8, -3e8), Eigen::Vector2d(0.0, 0.0), 700.0});
  points.push_back({Eigen::Vector2d(10.0, 10.0), Eigen::Vector2d(0.0, 0.0), 0.0});
  points.push_back({Eigen::Vector2d(12.0, 10.0), Eigen::Vector2d(1e300, -1e300), 650.0});
  return points;
}

// The cell search counts exactly what the definition counts (MixedMatches), with the AVX2 count
// of candidates and with its plain twin.
TEST(NeighbourSupport, CountsAsTheDefinitionPairByPair) {
  for (const bool simd : {true, false}) {
    const okaapi_test::ScopedSimd kernels(simd);
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
      const std::vector<SupportPoint> points = MixedMatches(seed);
      for (const double radius : {40.0, 17.5}) {
        for (const double tolerance : {1.4, 1.0, 3.0}) {
          EXPECT_EQ(NeighbourSupport(points, radius, tolerance),
                    SupportByDefinition(points, radius, tolerance))
              << "simd " << simd << " seed " << seed << " radius " << radius << " tolerance "
              << tolerance;
        }
      }
    }
  }
}

// Support grown as matches are appended (as the coarse levels append theirs), in one step or
// in two, is what the definition counts over all of them: the earlier points' neighbours among
// the later ones lie anywhere around them, also outside the later points' extent (the first
// points alone, a frame corner far off, or points on the far side of the frame). A count of
// another size than the points counted before is counted anew.
TEST(NeighbourSupport, ExtendedSupportCountsAsTheDefinition) {
  for (const bool simd : {true, false}) {
    const okaapi_test::ScopedSimd kernels(simd);
    for (const std::uint32_t seed : {1u, 3u, 6u}) {
      std::vector<SupportPoint> points = MixedMatches(seed);
      // Matches on the right half only, after ones spread over the frame.
      for (SupportPoint p : WrongMatches(300, seed + 10)) {
        p.mFrame.x() = 320.0 + 0.5 * p.mFrame.x();
        points.push_back(p);
      }
      std::vector<SupportPoint> right = RightMatches(900.0);
      points.insert(points.end(), right.begin(), right.end());
      const std::size_t n = points.size();
      for (const double radius : {40.0, 17.5}) {
        const std::vector<uint32> expected = SupportByDefinition(points, radius, 1.4);
        for (const std::size_t counted : {std::size_t{0}, std::size_t{1}, std::size_t{29},
                                          n / 3, n - 330, n - 30, n - 1, n}) {
          const std::vector<SupportPoint> first(points.begin(),
                                                points.begin() + static_cast<long>(counted));
          std::vector<uint32> support = NeighbourSupport(first, radius, 1.4);
          ExtendNeighbourSupport(points, counted, radius, 1.4, support);
          EXPECT_EQ(support, expected) << "simd " << simd << " seed " << seed << " radius "
                                       << radius << " counted " << counted;
          // In two steps: the middle of the rest first.
          const std::size_t middle = counted + (n - counted) / 2;
          const std::vector<SupportPoint> more(points.begin(),
                                               points.begin() + static_cast<long>(middle));
          support = NeighbourSupport(first, radius, 1.4);
          ExtendNeighbourSupport(more, counted, radius, 1.4, support);
          ExtendNeighbourSupport(points, middle, radius, 1.4, support);
          EXPECT_EQ(support, expected) << "two steps, seed " << seed << " counted " << counted;
        }
        std::vector<uint32> stale(5, 7);
        ExtendNeighbourSupport(points, 3, radius, 1.4, stale);
        EXPECT_EQ(stale, expected) << "a count of another size";
      }
    }
  }
}

TEST(NeighbourSupport, RightMatchesOutrankWrongOnesAmongManyMore) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::vector<SupportPoint> points = RightMatches(1500.0);
    const std::size_t right = points.size();
    const std::vector<SupportPoint> wrong = WrongMatches(600, seed);
    points.insert(points.end(), wrong.begin(), wrong.end());
    const std::vector<uint32> support = NeighbourSupport(points, 40.0, 1.4);
    ASSERT_EQ(support.size(), points.size());
    // The right matches fill nearly all of the top places of the support order.
    std::vector<std::size_t> order(points.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return support[a] > support[b]; });
    const auto rightInTop = std::count_if(order.begin(), order.begin() + static_cast<long>(right),
                                          [&](std::size_t i) { return i < right; });
    EXPECT_GE(rightInTop, static_cast<long>(right) - 3);
    for (std::size_t i = 0; i < right; ++i) EXPECT_GE(support[i], 4u) << i;
  }
}

TEST(NeighbourSupport, ScaleMismatchGivesNoSupport) {
  // The same geometry matched in views of twice and half the scale the frame shows.
  for (const double viewScale : {3000.0, 750.0}) {
    std::vector<SupportPoint> points = RightMatches(1500.0);
    for (SupportPoint& p : points) p.mScale = viewScale;
    const std::vector<uint32> support = NeighbourSupport(points, 40.0, 1.4);
    for (const uint32 s : support) EXPECT_EQ(s, 0u) << viewScale;
  }
}

TEST(NeighbourSupport, UnusableInputGivesNoSupport) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(NeighbourSupport({}, 40.0, 1.4).empty());
  EXPECT_EQ(NeighbourSupport(RightMatches(1500.0), 0.0, 1.4), std::vector<uint32>(30, 0));
  EXPECT_EQ(NeighbourSupport(RightMatches(1500.0), nan, 1.4), std::vector<uint32>(30, 0));
  EXPECT_EQ(NeighbourSupport(RightMatches(1500.0), 40.0, 0.9), std::vector<uint32>(30, 0));

  // Unusable points neither get nor give support; the usable rest is unaffected.
  const std::vector<uint32> clean = NeighbourSupport(RightMatches(1500.0), 40.0, 1.4);
  std::vector<SupportPoint> points = RightMatches(1500.0);
  points.push_back({Eigen::Vector2d(nan, 200.0), Eigen::Vector2d(0.0, 0.0), 1500.0});
  points.push_back({Eigen::Vector2d(300.0, 200.0), Eigen::Vector2d(0.0, 0.0), 0.0});
  points.push_back({Eigen::Vector2d(300.0, 200.0), Eigen::Vector2d(0.0, 0.0), -1500.0});
  points.push_back({Eigen::Vector2d(300.0, 200.0), Eigen::Vector2d(inf, 0.0), 1500.0});
  points.push_back({Eigen::Vector2d(1e300, -1e300), Eigen::Vector2d(0.0, 0.0), 1500.0});
  points.push_back({Eigen::Vector2d(-1.7e308, 1.7e308), Eigen::Vector2d(0.0, 0.0), 1500.0});
  const std::vector<uint32> support = NeighbourSupport(points, 40.0, 1.4);
  for (std::size_t i = 0; i < clean.size(); ++i) EXPECT_EQ(support[i], clean[i]) << i;
  for (std::size_t i = clean.size(); i < support.size(); ++i) EXPECT_EQ(support[i], 0u) << i;
}

TEST(NeighbourSupport, OneCornerMatchedTwiceIsNoEvidence) {
  // A frame corner matched to two keypoints (its own one and a neighbouring one).
  std::vector<SupportPoint> points = {
      {Eigen::Vector2d(100.0, 100.0), Eigen::Vector2d(0.0, 0.0), 1000.0},
      {Eigen::Vector2d(100.0, 100.0), Eigen::Vector2d(0.01, 0.0), 1000.0}};
  EXPECT_EQ(NeighbourSupport(points, 40.0, 1.4), std::vector<uint32>(2, 0));
  points.push_back({Eigen::Vector2d(110.0, 100.0), Eigen::Vector2d(0.01, 0.0), 1000.0});
  EXPECT_EQ(NeighbourSupport(points, 40.0, 1.4), (std::vector<uint32>{1, 0, 1}));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
