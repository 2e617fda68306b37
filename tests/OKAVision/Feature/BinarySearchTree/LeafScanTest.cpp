#include "OKAVision/Feature/BinarySearchTree/LeafScan.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Feature/BinaryDescriptor.h"

namespace OKAVision {
namespace {

TEST(LeafScanTest, DistanceLimitKeepsExactlyTheDistancesBelowTheBound) {
  for (double bound : {-1.0, 0.0, 0.5, 1.0, 69.5, 70.0, 70.25, 256.0, 256.5, 257.0, 300.0,
                       std::nan("")}) {
    const uint32 limit = DistanceLimit(bound);
    for (uint32 d = 0; d <= 256; ++d) {
      EXPECT_EQ(d < limit, static_cast<double>(d) < bound) << "bound " << bound << " d " << d;
    }
  }
}

TEST(LeafScanTest, InstructionAndPlainCountsFindTheSameFirstDescriptor) {
  std::mt19937_64 engine(3);
  std::vector<PackedDescriptor> leaf(150);
  for (auto& d : leaf) {
    for (auto& w : d) w = engine();
  }
  // Queries near some stored descriptors (a few flipped bits) and unrelated ones.
  std::vector<PackedDescriptor> queries;
  for (int i = 0; i < 40; ++i) {
    PackedDescriptor q = leaf[engine() % leaf.size()];
    for (int k = 0; k < i % 60; ++k) q[engine() % 4] ^= uint64{1} << (engine() % 64);
    queries.push_back(q);
    PackedDescriptor other;
    for (auto& w : other) w = engine();
    queries.push_back(other);
  }
  for (const PackedDescriptor& q : queries) {
    for (uint32 limit : {0u, 1u, 40u, 70u, 128u, 257u}) {
      // Reference: the first descriptor whose Hamming distance is below the limit.
      std::size_t expected = leaf.size();
      uint64 expectedDistance = 0;
      for (std::size_t i = 0; i < leaf.size(); ++i) {
        BinaryDescriptor a, b;
        a.words = leaf[i];
        b.words = q;
        if (HammingDistance(a, b) < limit) {
          expected = i;
          expectedDistance = HammingDistance(a, b);
          break;
        }
      }
      uint32 plainDistance = 999, popcntDistance = 999;
      EXPECT_EQ(detail::FirstWithinDistancePlain(leaf.data(), leaf.size(), q, limit,
                                                 plainDistance),
                expected);
      if (CpuHasPopcnt()) {
        EXPECT_EQ(detail::FirstWithinDistancePopcnt(leaf.data(), leaf.size(), q, limit,
                                                    popcntDistance),
                  expected);
        EXPECT_EQ(popcntDistance, plainDistance);
      }
      // The distance of the descriptor found; untouched when none is.
      const uint64 wantedDistance = expected < leaf.size() ? expectedDistance : 999u;
      EXPECT_EQ(plainDistance, wantedDistance);
    }
  }
}

TEST(LeafScanTest, InstructionAndPlainCountsFindTheSameClosestDescriptor) {
  std::mt19937_64 engine(5);
  std::vector<PackedDescriptor> leaf(150);
  for (auto& d : leaf) {
    for (auto& w : d) w = engine();
  }
  // Near copies of some entries, so that several lie under the bound at different distances,
  // and an exact duplicate pair (ties go to the earlier entry).
  for (int i = 0; i < 20; ++i) {
    leaf[static_cast<std::size_t>(100 + i)] = leaf[static_cast<std::size_t>(i)];
    for (int k = 0; k < 3 * i; ++k) leaf[static_cast<std::size_t>(100 + i)][engine() % 4] ^= uint64{1} << (engine() % 64);
  }
  leaf[140] = leaf[30];
  std::vector<PackedDescriptor> queries;
  for (int i = 0; i < 60; ++i) {
    PackedDescriptor q = leaf[engine() % leaf.size()];
    for (int k = 0; k < i; ++k) q[engine() % 4] ^= uint64{1} << (engine() % 64);
    queries.push_back(q);
  }
  queries.push_back(leaf[30]);
  for (const PackedDescriptor& q : queries) {
    for (uint32 limit : {0u, 1u, 40u, 70u, 128u, 257u}) {
      std::size_t expected = leaf.size();
      uint64 expectedDistance = 999;
      for (std::size_t i = 0; i < leaf.size(); ++i) {
        BinaryDescriptor a, b;
        a.words = leaf[i];
        b.words = q;
        const uint64 d = HammingDistance(a, b);
        if (d < limit && (expected == leaf.size() || d < expectedDistance)) {
          expected = i;
          expectedDistance = d;
        }
      }
      uint32 plainDistance = 999, popcntDistance = 999;
      EXPECT_EQ(detail::ClosestWithinDistancePlain(leaf.data(), leaf.size(), q, limit,
                                                   plainDistance),
                expected);
      EXPECT_EQ(plainDistance, expectedDistance);
      if (CpuHasPopcnt()) {
        EXPECT_EQ(detail::ClosestWithinDistancePopcnt(leaf.data(), leaf.size(), q, limit,
                                                      popcntDistance),
                  expected);
        EXPECT_EQ(popcntDistance, plainDistance);
      }
      EXPECT_EQ(ClosestWithinDistance(leaf.data(), leaf.size(), q, limit, popcntDistance),
                expected);
    }
  }
}

}  // namespace
}  // namespace OKAVision
