#include "OKAVision/Feature/BinarySearchTree/LeafScan.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Feature/BinaryDescriptor.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

TEST(LeafScanTest, DistanceLimitKeepsExactlyTheDistancesBelowTheBound) {
  for (double bound : {-1.0, 0.0, 0.5, 1.0, 69.5, 70.0, 70.25, 256.0, 256.5, 257.0, 300.0,
                       std::nan("")}) {
    const uint32 limit = DistanceLimit(bound);
    for (uint32 d = 0; d <= 256; ++d) {
      EXPECT_EQ(d < limit, static_cast<double>(d) < bound) << "bound " << bound << " d " << d;
    }
  }
}

TEST(LeafScanTest, LayoutPutsTheSameWordOfFourDescriptorsSideBySide) {
  std::vector<PackedDescriptor> leaf(6);
  for (std::size_t i = 0; i < leaf.size(); ++i) {
    for (std::size_t w = 0; w < 4; ++w) leaf[i][w] = 10 * i + w + 1;
  }
  std::vector<uint64> layout;
  BuildScanLayout<4>(leaf.size(), [&](std::size_t i) -> const PackedDescriptor& { return leaf[i]; },
                     layout);
  // Two groups of 16 words; the second holds descriptors 4 and 5 and zero padding.
  const std::vector<uint64> expected = {1,  11, 21, 31, 2,  12, 22, 32, 3,  13, 23, 33,
                                        4,  14, 24, 34, 41, 51, 0,  0,  42, 52, 0,  0,
                                        43, 53, 0,  0,  44, 54, 0,  0};
  EXPECT_EQ(layout, expected);
  BuildScanLayout<4>(0, [&](std::size_t i) -> const PackedDescriptor& { return leaf[i]; }, layout);
  EXPECT_TRUE(layout.empty());
}

// Which leaf scan runs: the dispatching entry point, the plain twin, the AVX2 scan, the AVX-512
// population-count scan or the AVX-512 byte-table scan (the last two: the closest search only).
enum class Path { kDispatch, kPlain, kAvx2, kAvx512, kAvx512Bw };

std::size_t First(Path path, const std::vector<uint64>& layout, std::size_t count,
                  const PackedDescriptor& q, uint32 limit, uint32& distance) {
  switch (path) {
    case Path::kPlain:
      return detail::FirstWithinDistancePlain(layout.data(), count, q, limit, distance);
    case Path::kAvx2:
      return detail::FirstWithinDistanceAvx2(layout.data(), count, q, limit, distance);
    default:  // the dispatching entry point (no AVX-512 scan of its own)
      return FirstWithinDistance(layout.data(), count, q, limit, distance);
  }
}

std::size_t Closest(Path path, const std::vector<uint64>& layout, std::size_t count,
                    const PackedDescriptor& q, uint32 limit, uint32& distance) {
  switch (path) {
    case Path::kPlain:
      return detail::ClosestWithinDistancePlain(layout.data(), count, q, limit, distance);
    case Path::kAvx2:
      return detail::ClosestWithinDistanceAvx2(layout.data(), count, q, limit, distance);
    case Path::kAvx512:
      return detail::ClosestWithinDistanceAvx512(layout.data(), count, q, limit, distance);
    case Path::kAvx512Bw:
      return detail::ClosestWithinDistanceAvx512Bw(layout.data(), count, q, limit, distance);
    default:
      return ClosestWithinDistance(layout.data(), count, q, limit, distance);
  }
}

uint32 Reference(const PackedDescriptor& a, const PackedDescriptor& b) {
  BinaryDescriptor x, y;
  x.words = a;
  y.words = b;
  return static_cast<uint32>(HammingDistance(x, y));
}

// Leaves of every length around the four-descriptor groups, with near copies of some entries
// (several under the bound at different distances) and exact duplicates (ties go to the
// earlier entry); queries near stored entries, unrelated ones, and nearly empty ones that
// lie close to the zero padding of a last partial group (it must never match); the batch scan
// of many queries agrees with the plain scan of each.
TEST(LeafScanTest, AvxAndPlainScansFindTheSameDescriptorsAsAReference) {
  std::vector<Path> paths = {Path::kDispatch, Path::kPlain};
  if (CpuHasAvx2()) paths.push_back(Path::kAvx2);
  if (CpuHasAvx512Popcount()) paths.push_back(Path::kAvx512);
  if (CpuHasAvx512Bw()) paths.push_back(Path::kAvx512Bw);
  std::mt19937_64 engine(5);
  for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 97u, 150u}) {
    std::vector<PackedDescriptor> leaf(size);
    for (auto& d : leaf) {
      for (auto& w : d) w = engine();
    }
    for (std::size_t i = size / 2; i < size; ++i) {
      leaf[i] = leaf[i - size / 2];
      for (std::size_t k = 0; k < 3 * (i % 20); ++k) {
        leaf[i][engine() % 4] ^= uint64{1} << (engine() % 64);
      }
    }
    if (size >= 7) leaf[size - 1] = leaf[size / 3];
    std::vector<uint64> layout;
    BuildScanLayout<4>(size, [&](std::size_t i) -> const PackedDescriptor& { return leaf[i]; },
                       layout);
    std::vector<PackedDescriptor> queries;
    for (int i = 0; i < 40 && size > 0; ++i) {
      PackedDescriptor q = leaf[engine() % size];
      for (int k = 0; k < i; ++k) q[engine() % 4] ^= uint64{1} << (engine() % 64);
      queries.push_back(q);
    }
    for (int i = 0; i < 5; ++i) {
      PackedDescriptor q;
      for (auto& w : q) w = engine();
      queries.push_back(q);
    }
    queries.push_back(PackedDescriptor{});
    queries.push_back(PackedDescriptor{1, 0, 0x8000000000000000ull, 0});
    if (size > 0) queries.push_back(leaf[size - 1]);
    for (const PackedDescriptor& q : queries) {
      for (uint32 limit : {0u, 1u, 3u, 40u, 70u, 128u, 257u}) {
        std::size_t first = size, closest = size;
        uint32 firstDistance = 999, closestDistance = 999;
        for (std::size_t i = 0; i < size; ++i) {
          const uint32 d = Reference(leaf[i], q);
          if (d < limit && first == size) {
            first = i;
            firstDistance = d;
          }
          if (d < limit && (closest == size || d < closestDistance)) {
            closest = i;
            closestDistance = d;
          }
        }
        for (Path path : paths) {
          const auto name = static_cast<int>(path);
          uint32 distance = 999;  // left untouched when nothing is found
          if (path != Path::kAvx512 && path != Path::kAvx512Bw) {
            EXPECT_EQ(First(path, layout, size, q, limit, distance), first)
                << "path " << name << " size " << size << " limit " << limit;
            EXPECT_EQ(distance, firstDistance) << "path " << name << " size " << size;
            distance = 999;
          }
          EXPECT_EQ(Closest(path, layout, size, q, limit, distance), closest)
              << "path " << name << " size " << size << " limit " << limit;
          EXPECT_EQ(distance, closestDistance) << "path " << name << " size " << size;
        }
      }
    }
    // The batch scan over every query and bound at once (a count that leaves a partial batch
    // of four) gives each query's closest search.
    std::vector<LeafQuery> batch;
    for (const PackedDescriptor& q : queries) {
      for (uint32 limit : {0u, 3u, 40u, 70u, 257u}) {
        LeafQuery query;
        query.mQuery = &q;
        query.mLimit = limit;
        query.mDistance = 999;
        batch.push_back(query);
      }
    }
    batch.pop_back();
    for (const Path path : {Path::kDispatch, Path::kAvx2, Path::kAvx512, Path::kAvx512Bw}) {
      if (path == Path::kAvx2 && !CpuHasAvx2()) continue;
      if (path == Path::kAvx512 && !CpuHasAvx512Popcount()) continue;
      if (path == Path::kAvx512Bw && !CpuHasAvx512Bw()) continue;
      const auto wide = static_cast<int>(path);
      std::vector<LeafQuery> scanned = batch;
      if (path == Path::kAvx2) {
        detail::ClosestWithinDistanceBatchAvx2(layout.data(), size, scanned.data(),
                                               scanned.size());
      } else if (path == Path::kAvx512) {
        detail::ClosestWithinDistanceBatchAvx512(layout.data(), size, scanned.data(),
                                                 scanned.size());
      } else if (path == Path::kAvx512Bw) {
        detail::ClosestWithinDistanceBatchAvx512Bw(layout.data(), size, scanned.data(),
                                                   scanned.size());
      } else {
        ClosestWithinDistanceBatch(layout.data(), size, scanned.data(), scanned.size());
      }
      for (const LeafQuery& query : scanned) {
        uint32 distance = 999;
        const std::size_t expected = detail::ClosestWithinDistancePlain(
            layout.data(), size, *query.mQuery, query.mLimit, distance);
        EXPECT_EQ(query.mEntry, expected) << "path " << wide << " size " << size;
        EXPECT_EQ(query.mDistance, distance) << "path " << wide << " size " << size;
      }
    }
  }
}

// The closest scans may pass over a descriptor by the distance of its first words alone: entries
// whose distance lies in those words, in the rest, or across both, at the bound, one below and one
// above it, next to farther and closer ones, must be found (or passed over) as by the reference,
// by every scan and by the batch scans of four and more queries.
TEST(LeafScanTest, ClosestScansKeepEntriesWhoseDistanceLiesInAnyOfTheWords) {
  std::vector<Path> paths = {Path::kDispatch, Path::kPlain};
  if (CpuHasAvx2()) paths.push_back(Path::kAvx2);
  if (CpuHasAvx512Popcount()) paths.push_back(Path::kAvx512);
  if (CpuHasAvx512Bw()) paths.push_back(Path::kAvx512Bw);
  std::mt19937_64 engine(11);
  PackedDescriptor query;
  for (auto& w : query) w = engine();
  // `bits` flipped from word `word` on (word by word, the low bits first), or spread over all four
  // words when `word` is 4.
  const auto flipped = [&](uint32 bits, std::size_t word) {
    PackedDescriptor d = query;
    for (uint32 b = 0; b < bits; ++b) {
      const std::size_t w = word < 4 ? (word + b / 64) % 4 : b % 4;
      const uint32 position = word < 4 ? b % 64 : b / 4;
      d[w] ^= uint64{1} << position;
    }
    return d;
  };
  for (const uint32 limit : {1u, 2u, 30u, 64u, 65u, 70u, 129u, 200u, 257u}) {
    std::vector<PackedDescriptor> leaf;
    for (std::size_t word = 0; word <= 4; ++word) {
      for (const uint32 bits : {limit + 1, limit, limit - 1, limit > 1 ? limit - 2 : 0u}) {
        leaf.push_back(flipped(std::min<uint32>(bits, 256u), word));
      }
    }
    // Unrelated entries between them, in every lane of a group.
    for (std::size_t i = 0; i < leaf.size(); i += 3) {
      PackedDescriptor d;
      for (auto& w : d) w = engine();
      leaf.insert(leaf.begin() + static_cast<std::ptrdiff_t>(i), d);
    }
    std::vector<uint64> layout;
    BuildScanLayout<4>(leaf.size(),
                       [&](std::size_t i) -> const PackedDescriptor& { return leaf[i]; }, layout);
    std::size_t closest = leaf.size();
    uint32 closestDistance = 999;
    for (std::size_t i = 0; i < leaf.size(); ++i) {
      const uint32 d = Reference(leaf[i], query);
      if (d < limit && (closest == leaf.size() || d < closestDistance)) {
        closest = i;
        closestDistance = d;
      }
    }
    for (Path path : paths) {
      uint32 distance = 999;
      EXPECT_EQ(Closest(path, layout, leaf.size(), query, limit, distance), closest)
          << "path " << static_cast<int>(path) << " limit " << limit;
      EXPECT_EQ(distance, closestDistance) << "path " << static_cast<int>(path);
    }
    std::vector<LeafQuery> batch(5);
    for (LeafQuery& q : batch) {
      q.mQuery = &query;
      q.mLimit = limit;
      q.mDistance = 999;
    }
    std::vector<std::vector<LeafQuery>> scans(1, batch);
    ClosestWithinDistanceBatch(layout.data(), leaf.size(), scans.back().data(), batch.size());
    if (CpuHasAvx2()) {
      scans.push_back(batch);
      detail::ClosestWithinDistanceBatchAvx2(layout.data(), leaf.size(), scans.back().data(),
                                             batch.size());
    }
    if (CpuHasAvx512Bw()) {
      scans.push_back(batch);
      detail::ClosestWithinDistanceBatchAvx512Bw(layout.data(), leaf.size(), scans.back().data(),
                                                 batch.size());
    }
    if (CpuHasAvx512Popcount()) {
      scans.push_back(batch);
      detail::ClosestWithinDistanceBatchAvx512(layout.data(), leaf.size(), scans.back().data(),
                                               batch.size());
    }
    for (std::size_t s = 0; s < scans.size(); ++s) {
      for (const LeafQuery& q : scans[s]) {
        EXPECT_EQ(q.mEntry, closest) << "batch scan " << s << " limit " << limit;
        EXPECT_EQ(q.mDistance, closestDistance) << "batch scan " << s << " limit " << limit;
      }
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
