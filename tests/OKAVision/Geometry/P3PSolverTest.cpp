/*
 * Tests the quartic root solver against a polynomial built from known roots. It then runs the P3P
 * solver on fifty random poses with four exact correspondences, where the first returned candidate
 * must match the truth. It also feeds coincident, collinear, same-ray and too-short input, where
 * the solver must fail.
 */
#include "OKAVision/Geometry/P3PSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3d;
using Vector2 = Eigen::Vector2d;
using Vector3 = Eigen::Vector3d;

TEST(P3PSolverTest, QuarticRoots) {
  // (x - 1)(x + 2)(x - 0.5)(x - 3) = x^4 - 2.5 x^3 - 3.5 x^2 + 10.5 x - 3... expanded below.
  const std::array<double, 4> expected = {-2.0, 0.5, 1.0, 3.0};
  // Coefficients of the product, highest first.
  std::array<double, 5> a = {1, 0, 0, 0, 0};
  std::vector<double> poly = {1.0};
  for (double r : expected) {
    // Multiplies the polynomial by (x - r) by shifting coefficients one place; after the four
    // roots, poly holds five coefficients, highest first, with leading 1.
    std::vector<double> next(poly.size() + 1, 0.0);
    for (std::size_t i = 0; i < poly.size(); ++i) {
      next[i] += poly[i];
      next[i + 1] -= r * poly[i];
    }
    poly = next;
  }
  std::copy(poly.begin(), poly.end(), a.begin());
  std::array<double, 4> roots = OKAVision::SolveQuartic(a);
  // The solver's root order is not part of the check, so both sides are sorted.
  std::sort(roots.begin(), roots.end());
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(roots[i], expected[i], 1e-9);
}

TEST(P3PSolverTest, OneCandidateReproducesThePose) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_real_distribution<double> depth(2.0, 8.0);
  for (int trial = 0; trial < 50; ++trial) {
    Eigen::Matrix<double, 6, 1> twist;
    for (int i = 0; i < 6; ++i) twist[i] = u(rng);
    const SE3d truth = SE3d::exp(twist);
    const SE3d inverse = truth.inverse();
    std::vector<Vector3> points;
    std::vector<Vector2> observations;
    for (int i = 0; i < 4; ++i) {
      const double z = depth(rng);
      // Camera-frame points at depth 2 to 8 whose normalised coordinates stay within ±0.5 by ±0.4.
      const Vector3 c(u(rng) * z * 0.5, u(rng) * z * 0.4, z);
      // World points come from the inverse pose, so the true pose maps them back onto the observed
      // rays.
      points.push_back(inverse.transform(c));
      observations.emplace_back(c.x() / z, c.y() / z);
    }
    std::vector<SE3d> poses;
    ASSERT_TRUE(OKAVision::solveP3P(points, observations, poses)) << trial;
    // Sorting by the fourth point puts the true pose first.
    const SE3d& best = poses.front();
    EXPECT_LT((best.rotationMatrix() - truth.rotationMatrix()).norm(), 1e-6) << trial;
    EXPECT_LT((best.mTranslation - truth.mTranslation).norm(), 1e-5) << trial;
  }
}

TEST(P3PSolverTest, DegenerateInputGivesNoCandidate) {
  std::vector<SE3d> poses;
  const std::vector<Vector3> same(4, Vector3(1, 2, 3));
  const std::vector<Vector2> observations = {Vector2(0.1, 0.2), Vector2(0.3, 0.1), Vector2(-0.2, 0.0), Vector2(0, 0)};
  // Four copies of one point give no candidate and leave poses empty.
  EXPECT_FALSE(OKAVision::solveP3P(same, observations, poses));
  EXPECT_TRUE(poses.empty());
  const std::vector<Vector3> line = {Vector3(0, 0, 5), Vector3(1, 0, 5), Vector3(2, 0, 5), Vector3(3, 0, 5)};
  EXPECT_FALSE(OKAVision::solveP3P(line, observations, poses));
  // All four observations are the same ray.
  const std::vector<Vector2> parallel(4, Vector2(0.1, 0.1));
  const std::vector<Vector3> spread = {Vector3(0, 0, 5), Vector3(1, 0, 5), Vector3(0, 1, 6), Vector3(1, 1, 4)};
  EXPECT_FALSE(OKAVision::solveP3P(spread, parallel, poses));
  // Two correspondences are too few.
  EXPECT_FALSE(OKAVision::solveP3P({spread.begin(), spread.begin() + 2}, {parallel.begin(), parallel.begin() + 2}, poses));
  for (const SE3d& p : poses) EXPECT_TRUE(p.mTranslation.allFinite());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
