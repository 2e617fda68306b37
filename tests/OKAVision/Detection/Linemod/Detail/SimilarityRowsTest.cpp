#include "OKAVision/Detection/Linemod/Detail/SimilarityRows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::uint32;
using OKAVision::uint64;
using OKAVision::uint8;
using namespace OKAVision::Linemod::Detail;

struct Case {
  uint32 maxByte;
  std::size_t features;
  long count;      // cells of a run; 16 x 16 windows read rows of count + 16 cells
  double reach;    // minimum as a share of features x maxByte
};

// Source rows for a case: random bytes up to the bound, with rows that are mostly empty, mostly
// full and mixed along the run, so that some groups stop at each block and others never do.
std::vector<std::vector<uint8>> SourceRows(const Case& c, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, static_cast<int>(c.maxByte));
  std::vector<std::vector<uint8>> rows(std::min<std::size_t>(c.features, 97));
  for (auto& row : rows) {
    row.resize(static_cast<std::size_t>(17 * (c.count + 16)));
    for (std::size_t k = 0; k < row.size(); ++k) {
      const std::size_t zone = (k / 40) % 3;  // 0 empty, 1 random, 2 full
      row[k] = zone == 0 ? 0 : zone == 2 ? static_cast<uint8>(c.maxByte)
                                         : static_cast<uint8>(byte(rng));
      if (k % 5 == 0 && zone == 1) row[k] = static_cast<uint8>(c.maxByte);
    }
  }
  return rows;
}

std::vector<const uint8*> Sources(const std::vector<std::vector<uint8>>& rows, const Case& c) {
  std::vector<const uint8*> sources;
  for (std::size_t f = 0; f < c.features; ++f) {
    sources.push_back(rows[(f * 7) % rows.size()].data() + f % 3);
  }
  return sources;
}

// What the early stop promises: sums that reach the minimum are the full sums, the others stay
// below it. Returns how many sums stopped short.
std::size_t ExpectStopContract(const std::vector<uint32>& sums, const std::vector<uint32>& full,
                               uint64 minimum) {
  EXPECT_EQ(sums.size(), full.size());
  std::size_t stopped = 0;
  for (std::size_t k = 0; k < sums.size(); ++k) {
    if (full[k] >= minimum) {
      EXPECT_EQ(sums[k], full[k]) << k;
    } else {
      EXPECT_LT(sums[k], minimum) << k;
      stopped += sums[k] != full[k];
    }
  }
  return stopped;
}

const Case kCases[] = {{4, 127, 4800, 0.6}, {4, 127, 4800, 0.0}, {4, 63, 31, 0.8},
                       {4, 64, 33, 0.5},    {255, 300, 97, 0.6}, {1, 511, 64, 0.9},
                       {3, 16383, 40, 0.6}, {4, 16383, 40, 0.7}, {4, 127, 64, 1.01},
                       {16, 40, 70, 0.75},  {4, 96, 640, 0.55}};

// The AVX2 sums equal the plain ones byte for byte, with and without early stops (whole runs and
// single groups at unaligned offsets), for byte bounds that close the 8-bit blocks at every size
// (1, 3, 4, 16, 255), feature counts past the 16-bit lanes, cell counts with and without a tail
// (runs take groups in pairs, so odd group counts too) and long runs whose groups stop at
// different blocks, one of a pair going on alone; the plain sums keep the stop contract.
TEST(SimilarityRowsTest, RunSumsAgreeAndKeepTheStopContract) {
  std::mt19937 rng(12);
  std::size_t stopped = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.features << " features, bound " << c.maxByte
                                      << ", reach " << c.reach);
    const auto rows = SourceRows(c, rng);
    const auto sources = Sources(rows, c);
    const uint64 minimum = static_cast<uint64>(c.reach * c.features * c.maxByte);
    std::vector<uint32> full(static_cast<std::size_t>(c.count), 7u), plain = full, simd = full;
    SumFeatures(sources.data(), sources.size(), c.count, full.data(), c.maxByte, 0);
    SumFeatures(sources.data(), sources.size(), c.count, plain.data(), c.maxByte, minimum);
    stopped += ExpectStopContract(plain, full, minimum);
    // The full sums from their definition.
    for (long k = 0; k < c.count; k += 13) {
      uint32 sum = 0;
      for (const uint8* s : sources) sum += s[k];
      EXPECT_EQ(full[static_cast<std::size_t>(k)], sum);
    }
    // Single groups at unaligned offsets, whole (32 cells) and shorter: the same as the run's.
    for (long offset : {0L, 5L, 37L, c.count / 2}) {
      for (long count : {32L, 31L, 7L, 1L}) {
        if (offset + count > c.count) continue;
        std::vector<uint32> groupPlain(32, 7u), groupSimd = groupPlain;
        SumFeatureGroup(sources.data(), sources.size(), offset, count, groupPlain.data(),
                        c.maxByte, minimum);
        for (long k = 0; k < count; ++k) {
          if (full[static_cast<std::size_t>(offset + k)] >= minimum) {
            EXPECT_EQ(groupPlain[static_cast<std::size_t>(k)], full[static_cast<std::size_t>(offset + k)]);
          } else {
            EXPECT_LT(groupPlain[static_cast<std::size_t>(k)], minimum);
          }
        }
        if (!OKAVision::CpuHasAvx2()) continue;
        SumFeatureGroupAvx2(sources.data(), sources.size(), offset, count, groupSimd.data(),
                            c.maxByte, minimum);
        EXPECT_EQ(groupPlain, groupSimd) << "offset " << offset << ", " << count << " cells";
      }
    }
    if (!OKAVision::CpuHasAvx2()) continue;
    SumFeaturesAvx2(sources.data(), sources.size(), c.count, simd.data(), c.maxByte, minimum);
    EXPECT_EQ(plain, simd);
  }
  EXPECT_GT(stopped, 0u);  // the cases reach the early stop
}

// The same for 16 x 16 windows (AVX2 rows in pairs, one of a pair going on alone once the other
// stops).
TEST(SimilarityRowsTest, WindowSumsAgreeAndKeepTheStopContract) {
  std::mt19937 rng(13);
  std::size_t stopped = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.features << " features, bound " << c.maxByte
                                      << ", reach " << c.reach);
    const auto rows = SourceRows(c, rng);
    const auto sources = Sources(rows, c);
    const long stride = c.count + 16;
    const uint64 minimum = static_cast<uint64>(c.reach * c.features * c.maxByte);
    std::vector<uint32> full(256, 7u), plain = full, simd = full;
    SumWindowFeatures(sources.data(), sources.size(), stride, full.data(), c.maxByte, 0);
    SumWindowFeatures(sources.data(), sources.size(), stride, plain.data(), c.maxByte, minimum);
    stopped += ExpectStopContract(plain, full, minimum);
    for (int cell = 0; cell < 256; cell += 7) {
      uint32 sum = 0;
      for (const uint8* s : sources) sum += s[(cell / 16) * stride + cell % 16];
      EXPECT_EQ(full[static_cast<std::size_t>(cell)], sum);
    }
    if (!OKAVision::CpuHasAvx2()) continue;
    SumWindowFeaturesAvx2(sources.data(), sources.size(), stride, simd.data(), c.maxByte,
                          minimum);
    EXPECT_EQ(plain, simd);
  }
  EXPECT_GT(stopped, 0u);  // the cases reach the early stop
}

// The search for the first reaching bound: both versions give the first index at or above the
// limit from every start, also for limits and values past 2^31 (unsigned order), runs shorter than
// a register and values that never reach.
TEST(SimilarityRowsTest, FindReachingAgreesWithTheDefinition) {
  std::mt19937 rng(31);
  std::vector<uint32> values(203);
  for (std::size_t k = 0; k < values.size(); ++k) {
    const uint32 draw = static_cast<uint32>(rng());
    // Mostly small, some near the top of the range.
    values[k] = k % 11 == 0 ? 0xFFFFFF00u | (draw & 0xFFu) : draw % 600u;
  }
  for (long count : {0L, 1L, 7L, 8L, 9L, 16L, 17L, 40L, 203L}) {
    for (uint32 reach : {0u, 1u, 450u, 590u, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
      for (long from = 0; from <= count; ++from) {
        long expected = from;
        while (expected < count && values[static_cast<std::size_t>(expected)] < reach) ++expected;
        SCOPED_TRACE(::testing::Message() << count << " values, reach " << reach << ", from "
                                          << from);
        EXPECT_EQ(FindReaching(values.data(), from, count, reach), expected);
        if (OKAVision::CpuHasAvx2()) {
          EXPECT_EQ(FindReachingAvx2(values.data(), from, count, reach), expected);
        }
      }
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
