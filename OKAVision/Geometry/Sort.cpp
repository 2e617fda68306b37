/*
 * Orders 2-D integer or 3-D float points farthest-first for sortByPairDistance. Both overloads go
 * through one template, FarthestPointOrder. It takes the farthest pair, then keeps adding the
 * point with the largest distance to its nearest chosen point. When that distance drops below the
 * threshold, it fills up with shuffled remaining indices. Unseeded shuffles draw from a per-thread
 * engine, so threads share no generator state.
 */
#include "OKAVision/Geometry/Sort.h"

#include <algorithm>
#include <limits>
#include <random>

namespace OKAVision {

namespace {

// The unseeded shuffles' generator: one per thread, seeded from the random device.
std::mt19937& ThreadEngine() {
  // thread_local: each thread seeds its own engine once, on first use.
  thread_local std::mt19937 engine(std::random_device{}());
  return engine;
}

int64 SquaredDistance(const Eigen::Vector2i& a, const Eigen::Vector2i& b) {
  // Widening before subtracting keeps the differences of far-apart int coordinates from
  // overflowing, and their squares fit in int64.
  const int64 dx = int64{a.x()} - b.x();
  const int64 dy = int64{a.y()} - b.y();
  return dx * dx + dy * dy;
}

float SquaredDistance(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
  return (a - b).squaredNorm();
}

template <typename Point, typename Distance>
std::vector<int32> FarthestPointOrder(const std::vector<Point>& points, Distance minDistance,
                                      std::optional<std::size_t> count,
                                      std::optional<uint32> seed) {
  const std::size_t total = points.size();
  if (total == 0) return {};
  if (total == 1) return {0};
  // A count beyond the number of points is treated as unset.
  const std::size_t wanted = count && *count <= total ? *count : total;
  std::vector<int32> chosen;
  if (wanted == 0) return chosen;

  // Starting from the pair (0, 1) with a strict comparison keeps the first pair found on ties, so
  // coincident points give (0, 1).
  std::size_t first = 0, second = 1;
  Distance largest = SquaredDistance(points[0], points[1]);
  for (std::size_t i = 0; i < total; ++i) {
    for (std::size_t j = i + 1; j < total; ++j) {
      const Distance d = SquaredDistance(points[i], points[j]);
      if (d > largest) {
        largest = d;
        first = i;
        second = j;
      }
    }
  }
  chosen.push_back(static_cast<int32>(first));
  if (wanted > 1) chosen.push_back(static_cast<int32>(second));

  // Distance of every point to its nearest chosen point, kept up to date as points are chosen.
  std::vector<Distance> nearest(total, std::numeric_limits<Distance>::max());
  std::vector<bool> taken(total, false);
  for (int32 c : chosen) taken[static_cast<std::size_t>(c)] = true;
  for (std::size_t k = 0; k < total; ++k) {
    for (int32 c : chosen) nearest[k] = std::min(nearest[k], SquaredDistance(points[k], points[c]));
  }
  bool stoppedEarly = false;
  while (chosen.size() < wanted) {
    std::size_t best = total;
    for (std::size_t k = 0; k < total; ++k) {
      if (taken[k]) continue;
      // The strict comparison keeps the lowest index among equal distances.
      if (best == total || nearest[k] > nearest[best]) best = k;
    }
    // Example, points (0,0), (4,0), (2,0), (1,0) with threshold 2: the pair is 0, 1. Point 2 has
    // nearest distance 4 and is chosen. Point 3 then has nearest distance 1, below 2, so the walk
    // stops and the shuffle supplies index 3, giving 0, 1, 2, 3.
    if (minDistance > nearest[best]) {
      stoppedEarly = true;
      break;
    }
    chosen.push_back(static_cast<int32>(best));
    taken[best] = true;
    for (std::size_t k = 0; k < total; ++k) {
      // Only unchosen points need their nearest distance updated; the search skips chosen ones.
      if (!taken[k]) nearest[k] = std::min(nearest[k], SquaredDistance(points[k], points[best]));
    }
  }
  if (stoppedEarly) {
    std::vector<int32> rest;
    for (std::size_t k = 0; k < total; ++k) {
      if (!taken[k]) rest.push_back(static_cast<int32>(k));
    }
    if (seed) {
      // A generator of this call's own: equal seeds give equal shuffles on any thread.
      std::mt19937 engine(*seed);
      std::shuffle(rest.begin(), rest.end(), engine);
    } else {
      std::shuffle(rest.begin(), rest.end(), ThreadEngine());
    }
    // There are total - chosen unchosen indices, at least wanted - chosen, so the resize only
    // shortens.
    rest.resize(wanted - chosen.size());
    chosen.insert(chosen.end(), rest.begin(), rest.end());
  }
  return chosen;
}

}  // namespace

std::vector<int32> sortByPairDistance(const std::vector<Eigen::Vector2i>& points,
                                      int64 minSquaredDistance, std::optional<std::size_t> count,
                                      std::optional<uint32> seed) {
  return FarthestPointOrder(points, minSquaredDistance, count, seed);
}

std::vector<int32> sortByPairDistance(const std::vector<Eigen::Vector3f>& points,
                                      float minSquaredDistance, std::optional<std::size_t> count,
                                      std::optional<uint32> seed) {
  return FarthestPointOrder(points, minSquaredDistance, count, seed);
}

}  // namespace OKAVision
