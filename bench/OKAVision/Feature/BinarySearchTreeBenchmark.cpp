// Descriptor tree build and match against a brute-force Hamming matcher.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "OKAVision/Feature/BinarySearchTree/BinarySearchTree.h"

namespace {

using namespace OKAVision;

std::vector<BinaryDescriptor> Descriptors(std::size_t count, unsigned seed) {
  std::mt19937_64 engine(seed);
  std::vector<BinaryDescriptor> out(count);
  for (auto& d : out) {
    for (auto& w : d.words) w = engine();
  }
  return out;
}

// Queries: half are stored descriptors with 10 flipped bits, half are unrelated.
std::vector<BinaryDescriptor> Queries(const std::vector<BinaryDescriptor>& stored) {
  std::vector<BinaryDescriptor> queries = Descriptors(1000, 99);
  std::mt19937 engine(7);
  for (std::size_t i = 0; i < queries.size(); i += 2) {
    BinaryDescriptor d = stored[engine() % stored.size()];
    for (int k = 0; k < 10; ++k) {
      const int bit = static_cast<int>(engine() % 256);
      d.setBit(bit, !d.bit(bit));
    }
    queries[i] = d;
  }
  return queries;
}

void BM_TreeBuild(benchmark::State& state) {
  const auto stored = Descriptors(static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) {
    BinarySearchTree tree;
    tree.add(stored, 0);
    tree.train(1);
    benchmark::DoNotOptimize(tree.tree().size());
  }
}
BENCHMARK(BM_TreeBuild)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Times `search(tree, queries, matches)` over the queries of a trained tree of range(0) stored
// descriptors.
template <typename Search>
void RunQueries(benchmark::State& state, Search search) {
  const auto stored = Descriptors(static_cast<std::size_t>(state.range(0)), 1);
  BinarySearchTree tree;
  tree.add(stored, 0);
  tree.train(1);
  const auto probe = Queries(stored);
  std::vector<DescriptorMatch> matches;
  for (auto _ : state) {
    std::vector<BinaryMatchable*> queries;
    tree.makeMatchables(probe, queries);
    search(tree, queries, matches);
    tree.releaseMatchables(queries);
  }
  state.counters["matches"] = static_cast<double>(matches.size());
}

void BM_TreeMatch1000Queries(benchmark::State& state) {
  const auto threads = static_cast<uint8>(state.range(1));
  RunQueries(state, [threads](BinarySearchTree& tree, std::vector<BinaryMatchable*>& queries,
                              std::vector<DescriptorMatch>& matches) {
    tree.match(queries, matches, 50, threads);
  });
}
BENCHMARK(BM_TreeMatch1000Queries)
    ->Args({1000, 1})->Args({5000, 1})->Args({20000, 1})->Args({20000, 4})
    ->Unit(benchmark::kMicrosecond);

// The image-target detector's search: the closest stored descriptor below 70 in the query's
// leaf and in `alternates` neighbouring leaves, one thread (the detector's trees hold about
// 8000 descriptors per target).
void BM_TreeMatchClosest1000Queries(benchmark::State& state) {
  const auto alternates = static_cast<uint32>(state.range(1));
  RunQueries(state, [alternates](BinarySearchTree& tree, std::vector<BinaryMatchable*>& queries,
                                 std::vector<DescriptorMatch>& matches) {
    tree.matchClosest(queries, matches, 70, 1, alternates);
  });
}
BENCHMARK(BM_TreeMatchClosest1000Queries)
    ->ArgNames({"stored", "alternates"})
    ->Args({8000, 2})->Args({40000, 0})->Args({40000, 2})
    ->Unit(benchmark::kMicrosecond);

// Reference: every query against every stored descriptor, best under the bound.
void BM_BruteForceMatch1000Queries(benchmark::State& state) {
  const auto stored = Descriptors(static_cast<std::size_t>(state.range(0)), 1);
  const auto probe = Queries(stored);
  std::size_t matched = 0;
  for (auto _ : state) {
    matched = 0;
    for (const BinaryDescriptor& q : probe) {
      uint64 best = 50;
      for (const BinaryDescriptor& s : stored) best = std::min(best, HammingDistance(q, s));
      matched += best < 50 ? 1 : 0;
    }
    benchmark::DoNotOptimize(matched);
  }
  state.counters["matches"] = static_cast<double>(matched);
}
BENCHMARK(BM_BruteForceMatch1000Queries)->Arg(1000)->Arg(5000)->Arg(20000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
