/*
 * Matches each query keypoint, which has several descriptors, to one train entry by Hamming
 * distance. The per-pair distance is the first one under the bound, not the minimum, so the scan
 * over an entry's descriptors can stop early. matchDescriptors then keeps, per query, the entry
 * with the smallest such distance.
 */
#include "RIRERI/SLAM/Relocalizer/DescriptorMatching.h"

#include <limits>

namespace RIRERI {
namespace SLAM {

namespace {

// Distance of the first descriptor pair below `bound`, or nothing (the largest value).
OKAVision::uint64 FirstDistanceBelow(const std::vector<OKAVision::BinaryDescriptor>& query,
                                     const std::vector<OKAVision::BinaryDescriptor>& entry,
                                     OKAVision::uint64 bound) {
  for (const OKAVision::BinaryDescriptor& a : query) {
    for (const OKAVision::BinaryDescriptor& b : entry) {
      const OKAVision::uint64 d = OKAVision::HammingDistance(a, b);
      // The first hit wins, not the closest. With bound 50 and pair distances 40 then 10, the
      // result is 40.
      if (d < bound) return d;
    }
  }
  // The maximum value marks "no pair below the bound". It can never beat the initial best in
  // matchDescriptors.
  return std::numeric_limits<OKAVision::uint64>::max();
}

}  // namespace

std::vector<DescriptorMatch> matchDescriptors(
    const std::vector<std::vector<OKAVision::BinaryDescriptor>>& queries,
    const std::vector<std::vector<OKAVision::BinaryDescriptor>>& entries, OKAVision::uint64 bound) {
  std::vector<DescriptorMatch> matches;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    OKAVision::uint64 best = std::numeric_limits<OKAVision::uint64>::max();
    // entries.size() is a sentinel for "no entry found". It stays in place when every entry
    // returns the maximum.
    std::size_t bestEntry = entries.size();
    for (std::size_t j = 0; j < entries.size(); ++j) {
      const OKAVision::uint64 d = FirstDistanceBelow(queries[i], entries[j], bound);
      // Strict comparison keeps the earliest entry on ties.
      if (d < best) {
        best = d;
        bestEntry = j;
      }
    }
    if (bestEntry < entries.size()) matches.push_back({i, bestEntry, best});
  }
  return matches;
}

}  // namespace SLAM
}  // namespace RIRERI
