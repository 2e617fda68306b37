#pragma once

#include "OKAVision/Common/Types.h"

#include <cstddef>
#include <optional>
#include <random>
#include <vector>

// Sampling helpers of Ransac: index holders, sample pools and the iteration bound.
namespace OKAVision {

// Correspondence indices to draw samples from, and a cursor into them. A new holder has its
// cursor at the end, so the first draw shuffles.
struct SamplePool {
  std::vector<uint64> mIndices;
  std::size_t mNextIndex = 0;

  // Indices 0 .. size - 1, cursor at the end.
  static SamplePool Prefix(std::size_t size);
};

// Pools over prefixes of the correspondence order. Policy 0: sizes step, 2 step, ... with
// step = max(minPoolSize, n / numPools); policy 1: sizes f, 2 f, 4 f, ... with
// f = max(minPoolSize, n >> numPools). The last pool, and any pool that would be larger, has
// size n; pools end after the first of size n. Other policies (and n == 0) give no pools.
std::vector<SamplePool> buildSamplePools(int32 policy, std::size_t n, uint64 numPools,
                                         uint64 minPoolSize);
// The sizes of the pools buildSamplePools makes, in order, without making them.
std::vector<std::size_t> samplePoolSizes(int32 policy, std::size_t n, uint64 numPools,
                                         uint64 minPoolSize);

// Samples needed to draw one all-inlier sample of `sampleSize` with probability `confidence`
// at inlier ratio `inlierRatio`: log(1 - confidence) / log(1 - w^sampleSize), truncated.
// Values that are not finite or do not fit count as 2^63; w = 1 gives 0.
uint64 ransacIterationBound(double confidence, double inlierRatio, int sampleSize);

// Draws source for sample permutations: a fixed seed gives one engine for the whole run
// (reproducible); without one every reshuffle seeds a new mt19937 from std::random_device.
class SampleShuffler {
 public:
  explicit SampleShuffler(std::optional<uint32> seed);

  // Shuffles all indices uniformly and puts the cursor at the start.
  void reshuffle(SamplePool& pool);

 private:
  std::optional<std::mt19937> mSeededEngine;
};

}  // namespace OKAVision
