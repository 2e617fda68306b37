#pragma once

#include <cstddef>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Feature/BinaryDescriptor.h"

namespace RIRERI {
namespace SLAM {

// A query keypoint matched to a train entry by descriptor.
struct DescriptorMatch {
  std::size_t mQueryIndex = 0;
  std::size_t mTrainIndex = 0;
  OKAVision::uint64 mDistance = 0;
};

// Matches each query (a list of descriptors, e.g. one per pyramid level) against the train
// entries: an entry's distance to the query is that of the first descriptor pair found below
// `bound` (query descriptors outer, entry descriptors inner); the query's match is the entry with
// the smallest such distance (the first on ties). At most one match per query, in query order;
// several queries may match one entry. Queries without an entry below the bound get none.
std::vector<DescriptorMatch> matchDescriptors(
    const std::vector<std::vector<OKAVision::BinaryDescriptor>>& queries,
    const std::vector<std::vector<OKAVision::BinaryDescriptor>>& entries, OKAVision::uint64 bound);

}  // namespace SLAM
}  // namespace RIRERI
