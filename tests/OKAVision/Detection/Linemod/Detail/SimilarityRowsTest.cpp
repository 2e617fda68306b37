#include "OKAVision/Detection/Linemod/Detail/SimilarityRows.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "OKAVision/Common/CpuFeatures.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::uint32;
using OKAVision::uint8;
using namespace OKAVision::Linemod::Detail;

// The AVX2 sum equals the plain one exactly, for byte bounds that make the 8- and 16-bit lanes
// widen at every block size (1, 4, 255), feature counts past the 16-bit chunk (300 features of
// up to 255), offsets, and cell counts with and without a tail.
TEST(SimilarityRowsTest, Avx2SumEqualsPlainSum) {
  if (!OKAVision::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(12);
  struct Case {
    uint32 maxByte;
    std::size_t features;
    long offset;
    long count;
  };
  for (const Case c : {Case{4, 127, 0, 4800}, Case{4, 63, 3, 31}, Case{4, 64, 5, 33},
                       Case{255, 300, 1, 97}, Case{1, 511, 0, 64}, Case{3, 16383, 7, 40}}) {
    SCOPED_TRACE(c.features);
    std::uniform_int_distribution<int> byte(0, static_cast<int>(c.maxByte));
    std::vector<std::vector<uint8>> rows(std::min<std::size_t>(c.features, 97));
    for (auto& row : rows) {
      row.resize(static_cast<std::size_t>(c.offset + c.count));
      for (auto& b : row) b = static_cast<uint8>(byte(rng));
      // Runs of the bound so that lanes are filled to the top.
      for (std::size_t k = 0; k < row.size(); k += 5) row[k] = static_cast<uint8>(c.maxByte);
    }
    std::vector<const uint8*> sources;
    for (std::size_t f = 0; f < c.features; ++f) sources.push_back(rows[f % rows.size()].data());
    std::vector<uint32> plain(static_cast<std::size_t>(c.count), 7u), simd = plain;
    AccumulateFeatures(sources.data(), sources.size(), c.offset, c.count, plain.data(), c.maxByte);
    AccumulateFeaturesAvx2(sources.data(), sources.size(), c.offset, c.count, simd.data(),
                           c.maxByte);
    EXPECT_EQ(plain, simd);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
