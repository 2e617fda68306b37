#pragma once

#include <array>
#include <cstddef>

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// A 256-bit descriptor as the tree stores it: four 64-bit words.
using PackedDescriptor = std::array<uint64, 4>;

// The bound of a tree search as a count: an integer Hamming distance d is strictly below
// `maximumDistance` exactly when d < DistanceLimit(maximumDistance) (0 when nothing can be:
// NaN or at most 0; 257 lets every distance 0..256 through).
uint32 DistanceLimit(double maximumDistance);

// Index of the first of the `count` descriptors at `packed` whose Hamming distance to `query`
// is below `limit`, its distance written to `distance`; `count` (distance untouched) when none
// is. Counts bits with the population-count instruction where the CPU has it (UsePopcnt()),
// else with the plain twin; both give the same answer.
std::size_t FirstWithinDistance(const PackedDescriptor* packed, std::size_t count,
                                const PackedDescriptor& query, uint32 limit, uint32& distance);

// Index of the closest of the `count` descriptors at `packed` to `query` among those whose
// Hamming distance is below `limit` (the first of equally close ones), its distance written to
// `distance`; `count` (distance untouched) when none is below the limit. Same dispatch and
// agreement of the twins as FirstWithinDistance.
std::size_t ClosestWithinDistance(const PackedDescriptor* packed, std::size_t count,
                                  const PackedDescriptor& query, uint32 limit, uint32& distance);

namespace detail {
std::size_t ClosestWithinDistancePlain(const PackedDescriptor* packed, std::size_t count,
                                       const PackedDescriptor& query, uint32 limit,
                                       uint32& distance);
std::size_t ClosestWithinDistancePopcnt(const PackedDescriptor* packed, std::size_t count,
                                        const PackedDescriptor& query, uint32 limit,
                                        uint32& distance);
std::size_t FirstWithinDistancePlain(const PackedDescriptor* packed, std::size_t count,
                                     const PackedDescriptor& query, uint32 limit,
                                     uint32& distance);
std::size_t FirstWithinDistancePopcnt(const PackedDescriptor* packed, std::size_t count,
                                      const PackedDescriptor& query, uint32 limit,
                                      uint32& distance);
}  // namespace detail

}  // namespace OKAVision
