/*
 * Builds the index pools that Ransac draws samples from, bounds its iteration count and shuffles
 * pools. samplePoolSizes picks the prefix sizes, and buildSamplePools turns each size into a
 * Prefix pool whose cursor sits at the end. SampleShuffler::reshuffle permutes a pool and resets
 * its cursor, so a pool is reshuffled before its first draw.
 */
#include "OKAVision/Geometry/SamplePool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

namespace OKAVision {
namespace {

// A value from the system's random device; the clock when the device is unavailable.
uint32 RandomSeed() {
  // std::random_device may throw when no entropy source is available; the steady clock count then
  // serves instead, truncated to 32 bits.
  try {
    std::random_device device;
    return device();
  } catch (...) {
    return static_cast<uint32>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

}  // namespace

SamplePool SamplePool::Prefix(std::size_t size) {
  SamplePool pool;
  pool.mIndices.resize(size);
  std::iota(pool.mIndices.begin(), pool.mIndices.end(), uint64{0});
  // A cursor at the end marks the pool as used up, so the first draw reshuffles it.
  pool.mNextIndex = size;
  return pool;
}

std::vector<std::size_t> samplePoolSizes(int32 policy, std::size_t n, uint64 numPools,
                                         uint64 minPoolSize) {
  std::vector<std::size_t> sizes;
  if ((policy != 0 && policy != 1) || n == 0 || numPools == 0) return sizes;
  const uint64 total = n;
  uint64 base;
  // Example, policy 0, n 100, four pools, minimum 10: base = max(10, 25) = 25, giving sizes 25,
  // 50, 75 and then 100 for the last pool.
  if (policy == 0) {
    base = std::max(minPoolSize, total / numPools);
  } else {
    // Shifting a 64-bit value by 64 or more is undefined, hence the explicit zero. Example, policy
    // 1, n 100, three pools, minimum 5: base = max(5, 12) = 12, giving sizes 12, 24 and then 100.
    base = std::max(minPoolSize, numPools >= 64 ? uint64{0} : total >> numPools);
  }
  // A zero base would make every pool but the last empty.
  base = std::max<uint64>(base, 1);
  for (uint64 i = 0; i < numPools; ++i) {
    uint64 size = total;
    if (i + 1 < numPools) {
      if (policy == 0) {
        // step * (i + 1), guarding the product against overflow.
        size = base > total / (i + 1) ? total : base * (i + 1);
      } else {
        size = (i >= 63 || base > (total >> i)) ? total : base << i;
      }
      size = std::min(size, total);
    }
    sizes.push_back(static_cast<std::size_t>(size));
    // Pools after one of full size would only repeat it.
    if (size == total) break;
  }
  return sizes;
}

std::vector<SamplePool> buildSamplePools(int32 policy, std::size_t n, uint64 numPools,
                                         uint64 minPoolSize) {
  std::vector<SamplePool> pools;
  for (const std::size_t size : samplePoolSizes(policy, n, numPools, minPoolSize)) {
    pools.push_back(SamplePool::Prefix(size));
  }
  return pools;
}

uint64 ransacIterationBound(double confidence, double inlierRatio, int sampleSize) {
  // Example: confidence 0.99, ratio 0.5 and sample size 4 give log 0.01 / log 0.9375, about 71.35,
  // which is returned as 71.
  const double bound = std::log(1.0 - confidence) /
                       std::log(1.0 - std::pow(inlierRatio, static_cast<double>(sampleSize)));
  const double limit = 18446744073709551616.0;  // 2^64
  if (!std::isfinite(bound) || !(bound < limit)) return uint64{1} << 63;
  // A ratio of 1 puts log 0 = -inf in the denominator, and the bound of -0 lands here.
  if (!(bound > 0.0)) return 0;
  return static_cast<uint64>(bound);
}

SampleShuffler::SampleShuffler(std::optional<uint32> seed) {
  if (seed) mSeededEngine.emplace(*seed);
}

void SampleShuffler::reshuffle(SamplePool& pool) {
  if (mSeededEngine) {
    std::shuffle(pool.mIndices.begin(), pool.mIndices.end(), *mSeededEngine);
  } else {
    std::mt19937 engine(RandomSeed());
    std::shuffle(pool.mIndices.begin(), pool.mIndices.end(), engine);
  }
  pool.mNextIndex = 0;
}

}  // namespace OKAVision
