#include "OKAVision/Feature/BinarySearchTree/types/binary_tree.h"

#include <gtest/gtest.h>

#include <set>

#include <memory>
#include <random>

#include "OKAVision/Common/CpuFeatures.h"

namespace srrg_hbst {
namespace {
namespace OKAAPI_TEST_UNIT {

using Matchable = BinaryMatchable256;
using Node = BinaryNode256;

// Owns matchables for a node test: `count` descriptors, bit `bit` set in the first `ones`.
struct Population {
  std::vector<std::unique_ptr<Matchable>> storage;
  Node::MatchableVector pointers;

  static Population WithBitCounts(std::size_t count, const std::vector<std::pair<int, int>>& bits) {
    Population p;
    for (std::size_t i = 0; i < count; ++i) {
      Matchable::Descriptor d{};
      for (const auto& [bit, ones] : bits) {
        if (static_cast<int>(i) < ones) d[bit >> 6] |= uint64{1} << (bit & 63);
      }
      p.storage.push_back(std::make_unique<Matchable>(d, i));
      p.pointers.push_back(p.storage.back().get());
    }
    return p;
  }
};

TEST(BinaryNodeTest, EvenSplitTakesTheLowestPerfectlyBalancedBit) {
  // Bits 7 and 30 are set in exactly half; bit 2 in 45 of 100 (p = 0.05).
  auto p = Population::WithBitCounts(100, {{2, 45}, {7, 50}, {30, 50}});
  Node root(p.pointers, kSplitEven);
  ASSERT_TRUE(root.mHasLeafs);
  EXPECT_EQ(root.mSplitBit, 7u);
  EXPECT_EQ(root.mNumberOfOnes, 50u);
  EXPECT_EQ(root.mPartitioning, 0.0);
  EXPECT_TRUE(root.mMatchables.empty());
  EXPECT_EQ(root.mRight->mMatchables.size(), 50u);
  EXPECT_EQ(root.mLeft->mMatchables.size(), 50u);
  EXPECT_EQ(root.mRight->mDepth, 1u);
  EXPECT_EQ(root.mRight->mParent, &root);
  EXPECT_FALSE((root.mLeft->mBitMask[0] >> 7) & 1u);
  // Children below 100 stay leaves; the right one keeps list order.
  EXPECT_FALSE(root.mRight->mHasLeafs);
  EXPECT_EQ(root.mRight->mMatchables.front()->mObject, 0u);
}

TEST(BinaryNodeTest, SplitLimitsAndModes) {
  struct Case {
    std::size_t count;
    std::vector<std::pair<int, int>> bits;
    int mode;
    bool splits;
    uint32 bit;
  };
  const Case cases[] = {
      {100, {{4, 39}, {9, 61}}, kSplitEven, false, 0},     // p = 0.11 is not below the limit
      {100, {{4, 41}, {9, 55}}, kSplitEven, true, 9},      // 0.05 beats 0.09
      {99, {{4, 50}}, kSplitEven, false, 0},               // below the leaf size
      {100, {{4, 50}}, kSplitUneven, false, 0},            // other bits (p = 0.5) win, too uneven
      {100, {{4, 50}}, 9, false, 0},                       // unknown mode never splits
      // The seeded draw takes only bits within the limit.
      {100, {{4, 39}, {9, 61}, {12, 52}}, kSplitSeededEven, true, 12},
      {100, {{4, 39}, {9, 61}}, kSplitSeededEven, false, 0},
  };
  for (const Case& c : cases) {
    auto p = Population::WithBitCounts(c.count, c.bits);
    Node root(p.pointers, c.mode);
    EXPECT_EQ(root.mHasLeafs, c.splits) << c.count << " mode " << c.mode;
    if (c.splits) {
      EXPECT_EQ(root.mSplitBit, c.bit);
    }
  }
}

// The seeded split draws among the bits within the limit: the same seed and matchables give
// the same bit, other seeds spread over the candidates, and each split stays within the limit.
TEST(BinaryNodeTest, SeededSplitsRepeatPerSeedAndDifferAcrossSeeds) {
  auto p = Population::WithBitCounts(200, {{3, 100}, {8, 95}, {21, 104}, {40, 99}, {77, 110}});
  std::set<uint32> drawn;
  for (uint64 seed = 0; seed < 16; ++seed) {
    Node first(p.pointers, kSplitSeededEven, seed);
    Node again(p.pointers, kSplitSeededEven, seed);
    ASSERT_TRUE(first.mHasLeafs);
    EXPECT_EQ(first.mSplitBit, again.mSplitBit) << seed;
    EXPECT_LT(first.mPartitioning, BinaryTreeLimits::kMaximumPartitioning);
    EXPECT_EQ(first.mRight->mSeed, seed);
    drawn.insert(first.mSplitBit);
  }
  EXPECT_GE(drawn.size(), 3u);
  for (const uint32 bit : drawn) {
    EXPECT_TRUE(bit == 3 || bit == 8 || bit == 21 || bit == 40 || bit == 77) << bit;
  }
  EXPECT_FALSE(IsValidSplittingStrategy(kSplitSeededEven));  // not a training mode
}

TEST(BinaryNodeTest, UnevenSplitWhenEveryBitIsBalanced) {
  // Every bit set in 45..54 of 100: the least balanced (first with p = 0.05) is chosen.
  std::vector<std::unique_ptr<Matchable>> storage;
  Node::MatchableVector pointers;
  std::mt19937_64 engine(3);
  std::vector<std::vector<int>> order(256);
  for (int b = 0; b < 256; ++b) {
    order[b].resize(100);
    for (int i = 0; i < 100; ++i) order[b][i] = i;
    std::shuffle(order[b].begin(), order[b].end(), engine);
  }
  std::vector<Matchable::Descriptor> d(100, Matchable::Descriptor{});
  for (int b = 0; b < 256; ++b) {
    const int ones = (b == 17 || b == 80) ? 45 : 48 + (b % 5);  // 48..52
    for (int k = 0; k < ones; ++k) d[order[b][k]][b >> 6] |= uint64{1} << (b & 63);
  }
  for (int i = 0; i < 100; ++i) {
    storage.push_back(std::make_unique<Matchable>(d[i], i));
    pointers.push_back(storage.back().get());
  }
  Node root(pointers, kSplitUneven);
  ASSERT_TRUE(root.mHasLeafs);
  EXPECT_EQ(root.mSplitBit, 17u);
}

TEST(BinaryNodeTest, TreeTrainingIntegratesLaterMatchablesIntoLeaves) {
  std::mt19937_64 engine(9);
  std::vector<std::unique_ptr<Matchable>> storage;
  auto make = [&](std::size_t n) {
    BinaryTree256::MatchableVector out;
    for (std::size_t i = 0; i < n; ++i) {
      Matchable::Descriptor d;
      for (auto& w : d) w = engine();
      storage.push_back(std::make_unique<Matchable>(d, storage.size()));
      out.push_back(storage.back().get());
    }
    return out;
  };
  BinaryTree256 tree;
  BinaryTree256::MatchVector matches;
  tree.matchLazy(make(3), matches, 10.0);  // untrained: no matches
  EXPECT_TRUE(matches.empty());
  const auto first = make(150);
  tree.addPending(first);
  EXPECT_FALSE(tree.train(4));
  EXPECT_EQ(tree.pendingMatchables().size(), 150u);
  ASSERT_TRUE(tree.train(kSplitEven));
  const auto second = make(2000);
  tree.addPending(second);
  ASSERT_TRUE(tree.train(kSplitEven));
  EXPECT_EQ(tree.size(), 2150u);
  // Every matchable sits in the leaf its bits lead to, and leaves stay below the leaf size
  // unless no bit can split them.
  std::size_t counted = 0;
  std::vector<const Node*> stack = {tree.root()};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->mHasLeafs) {
      stack.push_back(n->mLeft.get());
      stack.push_back(n->mRight.get());
      continue;
    }
    counted += n->mMatchables.size();
    for (const Matchable* m : n->mMatchables) EXPECT_EQ(tree.root()->leafFor(*m), n);
  }
  EXPECT_EQ(counted, 2150u);
  tree.matchLazy(second, matches, 1.0, 3);
  EXPECT_EQ(matches.size(), second.size());
}

TEST(BinaryNodeTest, ChunksFollowTheQueryOrder) {
  // 3 queries on 4 partitions: the first three chunks are empty, all land in the last.
  std::vector<std::unique_ptr<Matchable>> storage;
  BinaryTree256::MatchableVector stored;
  for (int i = 0; i < 10; ++i) {
    Matchable::Descriptor d{};
    d[0] = static_cast<uint64>(i) * 0x0101010101010101ull;
    storage.push_back(std::make_unique<Matchable>(d, i));
    stored.push_back(storage.back().get());
  }
  BinaryTree256 tree;
  tree.addPending(stored);
  ASSERT_TRUE(tree.train(kSplitEven));
  for (std::size_t count : {3u, 10u}) {
    BinaryTree256::MatchableVector queries(stored.rbegin(), stored.rbegin() + count);
    BinaryTree256::MatchVector matches;
    tree.matchLazy(queries, matches, 1.0, 4);
    ASSERT_EQ(matches.size(), count);
    for (std::size_t q = 0; q < count; ++q) EXPECT_EQ(matches[q].mQuery, queries[q]);
  }
}

// The closest search takes the nearest matchable of the leaf where the lazy search takes the
// first one under the bound; with alternate branches it also finds a stored descriptor that
// differs from the query on a split bit of the query's path (its leaf is a neighbour's).
TEST(BinaryNodeTest, ClosestSearchFindsTheNearestIncludingNeighbouringLeaves) {
  std::mt19937_64 engine(21);
  std::vector<std::unique_ptr<Matchable>> storage;
  BinaryTree256::MatchableVector stored;
  for (int i = 0; i < 1200; ++i) {
    Matchable::Descriptor d;
    for (auto& w : d) w = engine();
    storage.push_back(std::make_unique<Matchable>(d, storage.size()));
    stored.push_back(storage.back().get());
  }
  BinaryTree256 tree;
  tree.addPending(stored);
  ASSERT_TRUE(tree.train(kSplitEven));
  ASSERT_TRUE(tree.root()->mHasLeafs);
  const Node* leaf = tree.root()->leafFor(*stored[0]);
  ASSERT_GE(leaf->mMatchables.size(), 3u);
  const Matchable* first = leaf->mMatchables[0];
  const Matchable* later = leaf->mMatchables[2];

  // A query equal to a later entry of the leaf: lazy with a loose bound takes the first entry,
  // closest takes the equal one.
  auto query = std::make_unique<Matchable>(later->mDescriptor, 5000);
  BinaryTree256::MatchVector matches;
  tree.matchLazy({query.get()}, matches, 257.0);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].mReferences[0], first);
  tree.matchClosest({query.get()}, matches, 257.0);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].mReferences[0], later);
  EXPECT_EQ(matches[0].mDistance, 0.0);
  EXPECT_EQ(matches[0].mReferenceObjects[0], later->mObject);

  // The same descriptor with the root's split bit flipped descends to the other side of the
  // root: only a search that also takes the root's other branch finds it.
  Matchable::Descriptor flipped = later->mDescriptor;
  const uint32 rootBit = tree.root()->mSplitBit;
  flipped[rootBit >> 6] ^= uint64{1} << (rootBit & 63);
  auto moved = std::make_unique<Matchable>(flipped, 5001);
  ASSERT_NE(tree.root()->leafFor(*moved), leaf);
  tree.matchClosest({moved.get()}, matches, 10.0, 1, 0);
  EXPECT_TRUE(matches.empty());  // random descriptors of the other side are far off
  for (uint32 branches : {1u, 3u, 300u}) {
    tree.matchClosest({moved.get()}, matches, 10.0, 2, branches);
    ASSERT_EQ(matches.size(), 1u) << branches;
    EXPECT_EQ(matches[0].mReferences[0], later);
    EXPECT_EQ(matches[0].mDistance, 1.0);
  }
  // Strict bound: a distance equal to the bound is no match.
  tree.matchClosest({moved.get()}, matches, 1.0, 1, 300);
  EXPECT_TRUE(matches.empty());
}

// Reference search over the node records: the query's leaf, then the leaves reached by taking
// the other child at each of the first `branches` inner nodes of its path and (closest only)
// the query's leaf in each further search tree, each scanned in list order for the first
// (lazy) or the strictly closest (closest) entry below the bound.
const Matchable* ReferenceSearch(const BinaryTree256& tree, const Matchable& query, double bound,
                                 bool closest, uint32 branches, double& distance) {
  const Node& root = *tree.root();
  std::vector<const Node*> leaves = {root.leafFor(query)};
  const Node* node = &root;
  for (uint32 k = 0; closest && k < branches && node->mHasLeafs; ++k) {
    const bool right = query.bit(node->mSplitBit);
    leaves.push_back((right ? node->mLeft : node->mRight)->leafFor(query));
    node = right ? node->mRight.get() : node->mLeft.get();
  }
  for (std::size_t t = 0; closest && tree.furtherRoot(t) != nullptr; ++t) {
    leaves.push_back(tree.furtherRoot(t)->leafFor(query));
  }
  const Matchable* found = nullptr;
  for (const Node* leaf : leaves) {
    for (const Matchable* m : leaf->mMatchables) {
      const double d = query.distance(*m);
      if (d < bound && (found == nullptr || d < distance)) {
        found = m;
        distance = d;
        if (!closest) return found;
      }
    }
  }
  return found;
}

// Lazy and closest searches of a tree trained in two steps (the second integrating into
// existing leaves) give the reference's matches, with the SIMD scans and with their plain
// twins, on one and on several partitions, with one search tree and with four of larger
// leaves (the closest search then visits the queries' leaves leaf by leaf). Stored descriptors
// come in clusters of near copies so that leaves hold several equally close entries under the
// bound, where the search order decides.
TEST(BinaryNodeTest, SearchesMatchAReferenceWalkOfTheNodes) {
  std::mt19937_64 engine(33);
  std::vector<std::unique_ptr<Matchable>> storage;
  auto nearCopy = [&](const Matchable::Descriptor& d, int flips) {
    Matchable::Descriptor c = d;
    for (int k = 0; k < flips; ++k) c[engine() % 4] ^= uint64{1} << (engine() % 64);
    return c;
  };
  std::vector<Matchable::Descriptor> centres(400);
  for (auto& d : centres) {
    for (auto& w : d) w = engine();
  }
  BinaryTree256 tree;
  for (int step = 0; step < 2; ++step) {
    BinaryTree256::MatchableVector stored;
    for (std::size_t c = 0; c < centres.size(); ++c) {
      for (int copy = 0; copy < 3; ++copy) {
        storage.push_back(std::make_unique<Matchable>(
            nearCopy(centres[c], static_cast<int>(engine() % 24)), storage.size()));
        stored.push_back(storage.back().get());
      }
    }
    tree.addPending(stored);
    ASSERT_TRUE(tree.train(kSplitEven));
  }
  BinaryTree256::MatchableVector queries;
  for (int i = 0; i < 600; ++i) {
    storage.push_back(std::make_unique<Matchable>(
        nearCopy(centres[engine() % centres.size()], static_cast<int>(engine() % 30)), i));
    queries.push_back(storage.back().get());
  }
  queries.push_back(nullptr);  // skipped
  for (const uint32 searchTrees : {1u, 4u}) {
    tree.setSearchTrees(searchTrees, 200);
    for (bool simd : {true, false}) {
      OKAVision::SetSimdEnabled(simd);
      for (uint32 branches : {0u, 1u, 2u, 5u}) {
        for (bool closest : {false, true}) {
          if (!closest && branches > 0) continue;
          for (uint32 partitions : {1u, 3u}) {
            BinaryTree256::MatchVector matches;
            if (closest) {
              tree.matchClosest(queries, matches, 40.0, partitions, branches);
            } else {
              tree.matchLazy(queries, matches, 40.0, partitions);
            }
            std::size_t m = 0;
            for (const Matchable* query : queries) {
              if (query == nullptr) continue;
              double distance = 0;
              const Matchable* expected =
                  ReferenceSearch(tree, *query, 40.0, closest, branches, distance);
              if (expected == nullptr) continue;
              ASSERT_LT(m, matches.size());
              EXPECT_EQ(matches[m].mQuery, query);
              EXPECT_EQ(matches[m].mReferences[0], expected)
                  << "trees " << searchTrees << " simd " << simd << " branches " << branches
                  << " closest " << closest;
              EXPECT_EQ(matches[m].mDistance, distance);
              ++m;
            }
            EXPECT_EQ(m, matches.size());
            EXPECT_GT(m, queries.size() / 2);
          }
        }
      }
    }
  }
  OKAVision::SetSimdEnabled(true);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace srrg_hbst
