#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// A 256-bit descriptor as the tree stores it: four 64-bit words.
using PackedDescriptor = std::array<uint64, 4>;

// The scan layout of a leaf's descriptors: groups of kScanLanes descriptors, each group holding
// word 0 of its descriptors side by side, then word 1, and so on, so that one 256-bit load
// reads the same word of four descriptors. A last partial group is filled with zero words.
constexpr std::size_t kScanLanes = 4;

// Number of words a scan layout of `count` descriptors of `words` words each takes.
constexpr std::size_t ScanLayoutSize(std::size_t count, std::size_t words) {
  return (count + kScanLanes - 1) / kScanLanes * kScanLanes * words;
}

// Position in a scan layout of word `w` of descriptor `i` (descriptors of `words` words).
constexpr std::size_t ScanLayoutIndex(std::size_t i, std::size_t w, std::size_t words) {
  return i / kScanLanes * kScanLanes * words + w * kScanLanes + i % kScanLanes;
}

// Replaces `layout` by the scan layout of the `count` descriptors of `Words` words that
// `descriptorOf(i)` returns for i = 0 .. count - 1.
template <std::size_t Words, typename DescriptorOf>
void BuildScanLayout(std::size_t count, DescriptorOf descriptorOf, std::vector<uint64>& layout) {
  layout.assign(ScanLayoutSize(count, Words), 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::array<uint64, Words>& d = descriptorOf(i);
    for (std::size_t w = 0; w < Words; ++w) layout[ScanLayoutIndex(i, w, Words)] = d[w];
  }
}

// The bound of a tree search as a count: an integer Hamming distance d is strictly below
// `maximumDistance` exactly when d < DistanceLimit(maximumDistance) (0 when nothing can be:
// NaN or at most 0; 257 lets every distance 0..256 through).
uint32 DistanceLimit(double maximumDistance);

// Index of the first of the `count` 256-bit descriptors in the scan layout `layout` (of
// ScanLayoutSize(count, 4) words) whose Hamming distance to `query` is below `limit`, its
// distance written to `distance`; `count` (distance untouched) when none is. Runs the AVX2 scan
// where the CPU has it (UseAvx2()), else the plain twin; both give the same answer.
std::size_t FirstWithinDistance(const uint64* layout, std::size_t count,
                                const PackedDescriptor& query, uint32 limit, uint32& distance);

// Index of the closest of the `count` descriptors in the scan layout `layout` to `query` among
// those whose Hamming distance is below `limit` (the first of equally close ones), its distance
// written to `distance`; `count` (distance untouched) when none is below the limit. Runs the
// AVX-512 population-count scan where the CPU has it (UseAvx512Popcount()), else the AVX-512
// byte-table scan (UseAvx512Bw()), else as FirstWithinDistance; all give the same answer.
std::size_t ClosestWithinDistance(const uint64* layout, std::size_t count,
                                  const PackedDescriptor& query, uint32 limit, uint32& distance);

// One query of a batch scan (ClosestWithinDistanceBatch): its descriptor (not owned) and bound
// in; the closest entry below the bound and its distance out.
struct LeafQuery {
  const PackedDescriptor* mQuery = nullptr;
  uint32 mLimit = 0;
  std::size_t mEntry = 0;
  uint32 mDistance = 0;
};

// For each of the `n` elements of `queries`: mEntry and mDistance as ClosestWithinDistance
// (layout, count, *mQuery, mLimit, mDistance) gives them (mEntry = `count` and mDistance
// untouched when nothing is below mLimit). The AVX-512 paths (UseAvx512Popcount(), else
// UseAvx512Bw()) and the AVX2 one read each descriptor once for four queries; the plain one scans
// query by query; all give the same answers.
void ClosestWithinDistanceBatch(const uint64* layout, std::size_t count, LeafQuery* queries,
                                std::size_t n);

namespace detail {
void ClosestWithinDistanceBatchAvx2(const uint64* layout, std::size_t count, LeafQuery* queries,
                                    std::size_t n);
void ClosestWithinDistanceBatchAvx512(const uint64* layout, std::size_t count,
                                      LeafQuery* queries, std::size_t n);
void ClosestWithinDistanceBatchAvx512Bw(const uint64* layout, std::size_t count,
                                        LeafQuery* queries, std::size_t n);
std::size_t ClosestWithinDistancePlain(const uint64* layout, std::size_t count,
                                       const PackedDescriptor& query, uint32 limit,
                                       uint32& distance);
std::size_t ClosestWithinDistanceAvx2(const uint64* layout, std::size_t count,
                                      const PackedDescriptor& query, uint32 limit,
                                      uint32& distance);
std::size_t ClosestWithinDistanceAvx512(const uint64* layout, std::size_t count,
                                        const PackedDescriptor& query, uint32 limit,
                                        uint32& distance);
std::size_t ClosestWithinDistanceAvx512Bw(const uint64* layout, std::size_t count,
                                          const PackedDescriptor& query, uint32 limit,
                                          uint32& distance);
std::size_t FirstWithinDistancePlain(const uint64* layout, std::size_t count,
                                     const PackedDescriptor& query, uint32 limit,
                                     uint32& distance);
std::size_t FirstWithinDistanceAvx2(const uint64* layout, std::size_t count,
                                    const PackedDescriptor& query, uint32 limit,
                                    uint32& distance);
}  // namespace detail

}  // namespace OKAVision
