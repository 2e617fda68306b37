/*
 * Tests how index pools for random sampling are sized, the iteration bound derived from a
 * confidence, an inlier ratio and a sample size, and the seeded shuffler. Freshly built pools must
 * hold indices 0 to n - 1 in order with mNextIndex equal to the size, while a reshuffle resets
 * mNextIndex to zero.
 */
#include "OKAVision/Geometry/SamplePool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::uint64;

// Returns each pool's size and checks that every fresh pool is the identity sequence with
// mNextIndex at its end.
std::vector<std::size_t> Sizes(const std::vector<OKAVision::SamplePool>& pools) {
  std::vector<std::size_t> sizes;
  for (const auto& pool : pools) {
    sizes.push_back(pool.mIndices.size());
    EXPECT_EQ(pool.mNextIndex, pool.mIndices.size());
    for (std::size_t i = 0; i < pool.mIndices.size(); ++i) EXPECT_EQ(pool.mIndices[i], i);
  }
  return sizes;
}

// Expected sizes by case: policy 0 steps by max(n / pools, minimum), so 100 / 5 gives steps of 20
// and 50 / 5 = 10 is raised to 15; policy 1 doubles from the minimum, 15, 30, 60, then caps at n =
// 100; a minimum of 0 starts at 1; policy 2 or n = 0 gives no pools.
TEST(SamplePoolTest, PoolSizes) {
  struct Case {
    int policy;
    std::size_t n;
    uint64 pools, minimum;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {0, 100, 5, 15, {20, 40, 60, 80, 100}},
      {0, 50, 5, 15, {15, 30, 45, 50}},
      {1, 100, 5, 15, {15, 30, 60, 100}},
      {0, 10, 5, 15, {10}},
      {0, 100, 1, 15, {100}},
      {2, 100, 5, 15, {}},
      {0, 0, 5, 15, {}},
      {1, 100, 200, 0, {1, 2, 4, 8, 16, 32, 64, 100}},
  };
  for (const Case& c : cases) {
    // Both the builder and the size-only function must agree with the same table.
    EXPECT_EQ(Sizes(OKAVision::buildSamplePools(c.policy, c.n, c.pools, c.minimum)), c.sizes)
        << c.policy << " " << c.n;
    EXPECT_EQ(OKAVision::samplePoolSizes(c.policy, c.n, c.pools, c.minimum), c.sizes)
        << c.policy << " " << c.n;
  }
}

TEST(SamplePoolTest, IterationBound) {
  // With ratio 0.5 and 4 samples, 0.5^4 = 0.0625 and log(0.01) / log(0.9375) is about 71.36,
  // truncated to 71.
  EXPECT_EQ(OKAVision::ransacIterationBound(0.99, 0.5, 4), 71u);
  EXPECT_EQ(OKAVision::ransacIterationBound(0.99, 1.0, 4), 0u);
  // Ratio 0 and ratio 1e-6 both hit the 2^63 cap; 1 - 1e-24 rounds to 1.0 in double, so the
  // logarithm is zero.
  EXPECT_EQ(OKAVision::ransacIterationBound(0.99, 0.0, 4), uint64{1} << 63);
  EXPECT_EQ(OKAVision::ransacIterationBound(0.99, 1e-6, 4), uint64{1} << 63);
  // The general case must match the truncated closed form exactly.
  EXPECT_EQ(OKAVision::ransacIterationBound(0.99, 0.8, 4),
            static_cast<uint64>(std::log(0.01) / std::log(1.0 - std::pow(0.8, 4.0))));
}

// Two shufflers with the same seed must yield the same permutation of 0 to 49 and reset the read
// position to zero.
TEST(SamplePoolTest, ShufflerPermutesAndFixedSeedRepeats) {
  auto a = OKAVision::SamplePool::Prefix(50);
  auto b = OKAVision::SamplePool::Prefix(50);
  OKAVision::SampleShuffler first(123u);
  OKAVision::SampleShuffler second(123u);
  first.reshuffle(a);
  second.reshuffle(b);
  EXPECT_EQ(a.mIndices, b.mIndices);
  EXPECT_EQ(a.mNextIndex, 0u);
  auto sorted = a.mIndices;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, OKAVision::SamplePool::Prefix(50).mIndices);
  // Successive reshuffles of one seeded run differ.
  const auto before = a.mIndices;
  first.reshuffle(a);
  EXPECT_NE(a.mIndices, before);
  // Without a seed only the permutation property is checked.
  OKAVision::SampleShuffler device(std::nullopt);
  device.reshuffle(a);
  sorted = a.mIndices;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, OKAVision::SamplePool::Prefix(50).mIndices);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
