#include "OKAVision/Detection/Linemod/LinearMemory.h"

#include <gtest/gtest.h>

#include <random>

#include "OKAVision/Common/CpuFeatures.h"
#include "OKAVision/Detection/Linemod/Detail/PoolRows.h"
#include "OKAVision/Detection/Linemod/Detail/ResponseRows.h"
#include "support/ImageTestUtils.h"
#include "support/LinemodReference.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::GrayImage;
using namespace OKAVision::Linemod;

const std::array<OKAVision::uint8, 4> kDefaults{0, 0, 3, 4};

TEST(LinearMemoryTest, LookupTableWithDefaults) {
  const ResponseLookupTable table = computeResponseLookupTable(kDefaults);
  EXPECT_EQ(table[0][0][1 << 1], 3);
  EXPECT_EQ(table[0][0][1 << 2], 0);
  EXPECT_EQ(table[0][1][1 << 3], 3);  // bin 7
  EXPECT_EQ(table[0][1][1 << 0], 0);  // bin 4
  EXPECT_EQ(table[0][0][(1 << 1) | (1 << 3)], 3);
  EXPECT_EQ(table[0][0][0], 0);
  EXPECT_EQ(table[5][1][1 << 1], 4);  // same bin
  // Values that are not increasing are still placed by distance.
  const ResponseLookupTable odd = computeResponseLookupTable({9, 7, 5, 1});
  EXPECT_EQ(odd[0][0][1], 1);
  EXPECT_EQ(odd[0][0][2], 5);
  EXPECT_EQ(odd[0][0][4], 7);
  EXPECT_EQ(odd[0][0][8], 9);
  EXPECT_EQ(odd[0][1][1], 0);
}

TEST(LinearMemoryTest, SpreadCoversTheWindowClippedAtTheBorder) {
  GrayImage image;
  image.allocate(12, 10);
  image(5, 4)[0] = 1 << 3;
  image(0, 0)[0] = 1 << 6;
  const GrayImage spread = spreadOrientations(image, 4);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 12; ++x) {
      const bool near = std::abs(x - 5) <= 2 && std::abs(y - 4) <= 2;
      const bool corner = x <= 2 && y <= 2;
      const int expected = (near ? 1 << 3 : 0) | (corner ? 1 << 6 : 0);
      EXPECT_EQ(spread(x, y)[0], expected) << x << "," << y;
    }
  }
  EXPECT_EQ(spreadOrientations(image, 1)(5, 4)[0], 1 << 3);
  EXPECT_EQ(spreadOrientations(image, 1)(6, 4)[0], 0);
}

// Response maps and linear memories against the reference responses, also for sizes that are not
// multiples of T (only whole cells are kept) and for every pixel (no tail left out).
// The AVX2 responses equal the plain ones for every orientation, every spread byte and runs with
// and without a tail.
TEST(LinearMemoryTest, Avx2ResponsesEqualPlainOnes) {
  if (!OKAVision::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU";
  std::vector<OKAVision::uint8> spread(300);
  for (std::size_t k = 0; k < spread.size(); ++k) {
    spread[k] = static_cast<OKAVision::uint8>(k * 37 + k / 256);  // every byte value
  }
  for (const auto& values : {kDefaults, std::array<OKAVision::uint8, 4>{1, 20, 90, 255}}) {
    const ResponseLookupTable table = computeResponseLookupTable(values);
    for (int count : {0, 1, 31, 32, 33, 64, 256, 300}) {
      for (int o = 0; o < 8; ++o) {
        std::vector<OKAVision::uint8> plain(spread.size(), 7), simd = plain;
        OKAVision::Linemod::Detail::LookupResponses(spread.data(), count, table[o][0],
                                                    table[o][1], plain.data());
        OKAVision::Linemod::Detail::LookupResponsesAvx2(spread.data(), count, table[o][0],
                                                        table[o][1], simd.data());
        EXPECT_EQ(plain, simd) << count << " orientation " << o;
      }
    }
  }
}

// Switches the SIMD kernels for one scope and back on at its end.
class SimdScope {
 public:
  explicit SimdScope(bool enabled) { OKAVision::SetSimdEnabled(enabled); }
  ~SimdScope() { OKAVision::SetSimdEnabled(true); }
};

// Responses and linear memories against the reference, with the AVX2 lookups and without.
TEST(LinearMemoryTest, LinearMemoryHoldsTheReferenceResponses) {
  std::mt19937 rng(11);
  const ResponseLookupTable table = computeResponseLookupTable(kDefaults);
  for (const auto& size :
       {std::pair<int, int>{40, 24}, {43, 29}, {17, 13}, {7, 5}, {331, 41}, {330, 44}}) {
    const GrayImage image = okaapi_test::RandomOrientations(size.first, size.second, rng);
    for (int T : {1, 4, 8, 10, 20}) {
      const okaapi_test::ReferenceLevel reference(image, T, kDefaults);
      const auto maps = computeResponseMaps(spreadOrientations(image, T), table);
      for (int label = 0; label < 8; ++label) {
        for (int y = 0; y < size.second; ++y) {
          for (int x = 0; x < size.first; ++x) {
            ASSERT_EQ(maps[label](x, y)[0], reference.response(label, x, y));
          }
        }
      }
      for (bool simd : {true, false}) {
        SCOPED_TRACE(testing::Message() << size.first << "x" << size.second << " T " << T
                                        << (simd ? " simd" : " plain"));
        const SimdScope scope(simd);
        const LinearMemory memory = computeLinearMemory(image, T, table);
        EXPECT_EQ(memory.cellsWide, size.first / T);
        EXPECT_EQ(memory.cellsHigh, size.second / T);
        if (memory.empty()) continue;
        EXPECT_EQ(memory.memories[0].height(), T * T);
        EXPECT_EQ(memory.memories[0].width(), memory.cellsWide * memory.cellsHigh);
        for (int label = 0; label < 8; ++label) {
          for (int y = 0; y < memory.cellsHigh * T; ++y) {
            for (int x = 0; x < memory.cellsWide * T; ++x) {
              ASSERT_EQ(memory.response(label, x, y), reference.response(label, x, y));
            }
          }
        }
      }
    }
  }
}

// A memory computed into a reused result equals a fresh one, whatever the result held before
// (other sizes, other T, an empty level), and images still sharing the old storage keep it.
TEST(LinearMemoryTest, ReusedResultEqualsAFreshOne) {
  std::mt19937 rng(12);
  const ResponseLookupTable table = computeResponseLookupTable(kDefaults);
  LinearMemory reused;
  GrayImage held;
  const std::pair<int, int> sizes[] = {{40, 24}, {40, 24}, {43, 29}, {7, 5}, {40, 24}};
  for (const auto& size : sizes) {
    const GrayImage image = okaapi_test::RandomOrientations(size.first, size.second, rng);
    for (int T : {4, 4, 8}) {
      SCOPED_TRACE(testing::Message() << size.first << "x" << size.second << " T " << T);
      const GrayImage heldBefore = held.clone();
      computeLinearMemory(image, T, table, reused);
      const LinearMemory fresh = computeLinearMemory(image, T, table);
      ASSERT_EQ(reused.T, fresh.T);
      ASSERT_EQ(reused.cellsWide, fresh.cellsWide);
      ASSERT_EQ(reused.cellsHigh, fresh.cellsHigh);
      EXPECT_EQ(reused.maxResponse, fresh.maxResponse);
      for (int label = 0; label < 8; ++label) {
        ASSERT_TRUE(okaapi_test::SamePixels(reused.memories[label], fresh.memories[label]));
      }
      if (held.storage()) {
        EXPECT_TRUE(okaapi_test::SamePixels(held, heldBefore));
      }
      held = reused.memories[3];
    }
  }
}

// The AVX2 pooling equals the plain one for runs with and without a tail, with columns past the
// run's end, on bytes that change every cell; the plain pooling follows its definition.
TEST(LinearMemoryTest, Avx2PoolingEqualsPlainPooling) {
  using OKAVision::Linemod::Detail::kPoolRun;
  std::mt19937 rng(14);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<OKAVision::uint8> src(420);
  for (auto& b : src) b = static_cast<OKAVision::uint8>(byte(rng));
  for (int count : {0, 1, 3, 4, 5, 34, 35, 36, 37, 63, 64, 65, 131, 400}) {
    for (int extra : {0, 1, 9}) {
      SCOPED_TRACE(testing::Message() << count << " cells, " << extra << " more columns");
      const int width = (count + kPoolRun - 1) / kPoolRun + extra;
      std::vector<std::vector<OKAVision::uint8>> plain(kPoolRun,
                                                       std::vector<OKAVision::uint8>(width, 7));
      auto simd = plain;
      OKAVision::uint8* plainRows[kPoolRun];
      OKAVision::uint8* simdRows[kPoolRun];
      for (int p = 0; p < kPoolRun; ++p) plainRows[p] = plain[p].data(), simdRows[p] = simd[p].data();
      OKAVision::Linemod::Detail::PoolRun(src.data(), count, width, plainRows);
      for (int p = 0; p < kPoolRun; ++p) {
        for (int m = 0; m < width; ++m) {
          int largest = 0;
          for (int k = kPoolRun * m + p; k < std::min(count, kPoolRun * (m + 1) + p); ++k) {
            largest = std::max<int>(largest, src[k]);
          }
          ASSERT_EQ(plain[p][m], largest) << "phase " << p << " column " << m;
        }
      }
      if (!OKAVision::CpuHasAvx2()) continue;
      OKAVision::Linemod::Detail::PoolRunAvx2(src.data(), count, width, simdRows);
      EXPECT_EQ(plain, simd);
    }
  }
}

// Pooled memories of real levels (sizes whose cell count is not a multiple of the run, T that
// leaves a partial cell) hold each run's largest response, the same with and without AVX2; a
// recomputed memory drops its bounds until pooled again, and an empty memory gets none.
TEST(LinearMemoryTest, PooledMemoryHoldsEachRunsLargestResponse) {
  using OKAVision::Linemod::Detail::kPoolRun;
  std::mt19937 rng(15);
  const ResponseLookupTable table = computeResponseLookupTable(kDefaults);
  const std::pair<int, int> sizes[] = {{160, 120}, {43, 29}, {83, 61}};
  for (const auto& size : sizes) {
    const GrayImage image = okaapi_test::RandomOrientations(size.first, size.second, rng);
    for (int T : {4, 10}) {
      SCOPED_TRACE(testing::Message() << size.first << "x" << size.second << " T " << T);
      LinearMemory plain = computeLinearMemory(image, T, table);
      LinearMemory simd = plain;
      {
        SimdScope scalar(false);
        poolLinearMemory(plain);
      }
      poolLinearMemory(simd);
      ASSERT_TRUE(plain.hasPooled);
      const int cells = plain.cellsWide * plain.cellsHigh;
      for (int label = 0; label < 8; ++label) {
        const GrayImage& pooled = plain.pooled[label];
        ASSERT_EQ(pooled.height(), T * T * kPoolRun);
        ASSERT_GE(pooled.width() * kPoolRun, cells + 32 * kPoolRun);
        EXPECT_TRUE(okaapi_test::SamePixels(pooled, simd.pooled[label])) << label;
        for (int r = 0; r < T * T; r += 3) {
          const OKAVision::uint8* row = plain.memories[label].row(r)[0].v;
          for (int p = 0; p < kPoolRun; ++p) {
            const OKAVision::uint8* bounds = pooled.row(r * kPoolRun + p)[0].v;
            for (int m = 0; m < pooled.width(); ++m) {
              int largest = 0;
              for (int k = kPoolRun * m + p; k < std::min(cells, kPoolRun * (m + 1) + p); ++k) {
                largest = std::max<int>(largest, row[k]);
              }
              ASSERT_EQ(bounds[m], largest) << label << " row " << r << " phase " << p;
            }
          }
        }
      }
      computeLinearMemory(image, T, table, simd);
      EXPECT_FALSE(simd.hasPooled);
    }
  }
  LinearMemory empty;
  poolLinearMemory(empty);
  EXPECT_FALSE(empty.hasPooled);
}

TEST(LinearMemoryTest, LevelSmallerThanACellGivesAnEmptyMemory) {
  GrayImage image;
  image.allocate(7, 30);
  const LinearMemory memory =
      computeLinearMemory(image, 8, computeResponseLookupTable(kDefaults));
  EXPECT_TRUE(memory.empty());
  EXPECT_TRUE(computeLinearMemory(GrayImage(), 4, computeResponseLookupTable(kDefaults)).empty());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
