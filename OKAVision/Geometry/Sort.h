#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <optional>
#include <vector>

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// Farthest-point order of a point set: the two points farthest apart first, then repeatedly the
// point whose squared distance to its nearest chosen point is largest (the first on ties). The
// walk stops early when that distance falls below `minSquaredDistance`; the rest of the wanted
// count is then filled with a shuffle of the unchosen indices: with `seed`, from an mt19937
// seeded with it for this call (equal seeds, equal orders); without, from this thread's mt19937
// seeded once from the random device.
//
// Returns `count` indices (all points when count is unset or larger): no points give an empty
// list, one point the list {0}. Costs about count^2 x points distance evaluations. The 2-D form
// computes in 64-bit integers, the 3-D form in float. Thread-safe.
std::vector<int32> sortByPairDistance(const std::vector<Eigen::Vector2i>& points,
                                      int64 minSquaredDistance,
                                      std::optional<std::size_t> count = std::nullopt,
                                      std::optional<uint32> seed = std::nullopt);
std::vector<int32> sortByPairDistance(const std::vector<Eigen::Vector3f>& points,
                                      float minSquaredDistance,
                                      std::optional<std::size_t> count = std::nullopt,
                                      std::optional<uint32> seed = std::nullopt);

}  // namespace OKAVision
