// ctest-labels: threaded
#include "OKAVision/Feature/BinarySearchTree/BinarySearchTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

std::vector<BinaryDescriptor> RandomDescriptors(std::size_t count, uint32 seed) {
  std::mt19937_64 engine(seed);
  std::vector<BinaryDescriptor> out(count);
  for (auto& d : out) {
    for (auto& w : d.words) w = engine();
  }
  return out;
}

BinaryDescriptor FlipBits(BinaryDescriptor d, std::initializer_list<int> bits) {
  for (int i : bits) d.setBit(i, !d.bit(i));
  return d;
}

TEST(BinarySearchTreeTest, EmptyInputsAreRefused) {
  BinarySearchTree tree;
  std::vector<BinaryMatchable*> queries;
  std::vector<DescriptorMatch> matches(3);
  EXPECT_FALSE(tree.add({}, 0));
  EXPECT_FALSE(tree.train(1));  // nothing added
  EXPECT_FALSE(tree.makeMatchables({}, queries));
  EXPECT_FALSE(tree.match(queries, matches, 50, 4));
  EXPECT_EQ(matches.size(), 3u);  // untouched
  EXPECT_EQ(tree.numberAdded(), 0u);
}

TEST(BinarySearchTreeTest, HeldDescriptorsAreFoundWithTheirOrigins) {
  BinarySearchTree tree;
  const auto first = RandomDescriptors(1500, 1);
  const auto second = RandomDescriptors(700, 2);
  ASSERT_TRUE(tree.add(first, 4));
  ASSERT_TRUE(tree.add(second, 9));
  ASSERT_TRUE(tree.train(1));
  EXPECT_EQ(tree.tree().size(), 2200u);
  ASSERT_NE(tree.tree().root(), nullptr);
  EXPECT_TRUE(tree.tree().root()->mHasLeafs);

  std::vector<BinaryDescriptor> probe = {second[123], first[0], first[1499]};
  std::vector<BinaryMatchable*> queries;
  ASSERT_TRUE(tree.makeMatchables(probe, queries));
  std::vector<DescriptorMatch> matches;
  // Random descriptors lie about 128 bits apart: a bound of 40 admits only the exact one.
  ASSERT_TRUE(tree.match(queries, matches, 40, 2));
  ASSERT_EQ(matches.size(), 3u);
  const std::pair<int32, int32> expected[] = {{9, 123}, {4, 0}, {4, 1499}};
  for (std::size_t q = 0; q < 3; ++q) {
    EXPECT_EQ(matches[q].mQueryObject, q);
    EXPECT_EQ(matches[q].mDistance, 0.0);
    ASSERT_EQ(matches[q].mReferenceObjects.size(), 1u);
    const auto* origin = tree.origin(matches[q].mReferenceObjects[0]);
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(origin->objectId, expected[q].first);
    EXPECT_EQ(origin->index, expected[q].second);
  }
  EXPECT_EQ(tree.origin(2200), nullptr);
  tree.releaseMatchables(queries);
}

TEST(BinarySearchTreeTest, NearNeighboursWithinTheBoundAreMatched) {
  BinarySearchTree tree;
  const auto stored = RandomDescriptors(3000, 3);
  ASSERT_TRUE(tree.add(stored, 0));
  ASSERT_TRUE(tree.train(1));
  std::mt19937 engine(4);
  std::vector<BinaryDescriptor> probe;
  std::vector<std::size_t> source;
  for (int i = 0; i < 300; ++i) {
    const std::size_t k = engine() % stored.size();
    // Flipped bits that are not used by a split (deep bits are rarely split on) keep the leaf;
    // a few noisy bits anywhere may lead elsewhere, so recall is measured, not required.
    probe.push_back(FlipBits(stored[k], {static_cast<int>(engine() % 256),
                                         static_cast<int>(engine() % 256)}));
    source.push_back(k);
  }
  std::vector<BinaryMatchable*> queries;
  ASSERT_TRUE(tree.makeMatchables(probe, queries));
  std::vector<DescriptorMatch> matches;
  ASSERT_TRUE(tree.match(queries, matches, 30, 1));
  std::size_t right = 0;
  for (const auto& m : matches) {
    EXPECT_LT(m.mDistance, 30.0);
    EXPECT_EQ(static_cast<double>(HammingDistance(probe[m.mQueryObject],
                                                  stored[m.mReferenceObjects[0]])),
              m.mDistance);
    if (m.mReferenceObjects[0] == source[m.mQueryObject]) ++right;
  }
  EXPECT_GT(right, 200u);  // most keep their leaf
  EXPECT_EQ(right, matches.size());  // and nothing else is that close
}

TEST(BinarySearchTreeTest, SmallTreeIsOneLeafAndTheFirstCloseEnoughWins) {
  BinarySearchTree tree;
  auto stored = RandomDescriptors(50, 5);
  const BinaryDescriptor target = stored[40];
  stored[10] = FlipBits(target, {1, 2, 3});  // earlier, within the bound, not identical
  ASSERT_TRUE(tree.add(stored, 0));
  ASSERT_TRUE(tree.train(1));
  EXPECT_FALSE(tree.tree().root()->mHasLeafs);

  std::vector<BinaryMatchable*> queries;
  ASSERT_TRUE(tree.makeMatchables({target}, queries));
  std::vector<DescriptorMatch> matches;
  ASSERT_TRUE(tree.match(queries, matches, 10, 1));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].mReferenceObjects[0], 10u);
  EXPECT_EQ(matches[0].mDistance, 3.0);
  ASSERT_TRUE(tree.match(queries, matches, 3, 1));  // 3 is not strictly below 3
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].mReferenceObjects[0], 40u);
  ASSERT_TRUE(tree.match(queries, matches, 0, 1));
  EXPECT_TRUE(matches.empty());
  tree.releaseMatchables(queries);
}

TEST(BinarySearchTreeTest, ParallelMatchEqualsSerialMatch) {
  BinarySearchTree tree;
  const auto stored = RandomDescriptors(5000, 6);
  ASSERT_TRUE(tree.add(stored, 1));
  ASSERT_TRUE(tree.train(1));
  auto probe = RandomDescriptors(203, 7);
  for (std::size_t i = 0; i < probe.size(); i += 3) probe[i] = FlipBits(stored[i * 7], {200});
  std::vector<BinaryMatchable*> queries;
  ASSERT_TRUE(tree.makeMatchables(probe, queries));
  std::vector<DescriptorMatch> serial;
  ASSERT_TRUE(tree.match(queries, serial, 60, 1));
  ASSERT_FALSE(serial.empty());
  for (uint8 threads : {0, 2, 3, 4, 7, 255}) {
    std::vector<DescriptorMatch> parallel;
    ASSERT_TRUE(tree.match(queries, parallel, 60, threads));
    ASSERT_EQ(parallel.size(), serial.size()) << int(threads);
    for (std::size_t i = 0; i < serial.size(); ++i) {
      EXPECT_EQ(parallel[i].mQuery, serial[i].mQuery);
      EXPECT_EQ(parallel[i].mReferences, serial[i].mReferences);
      EXPECT_EQ(parallel[i].mDistance, serial[i].mDistance);
    }
  }
  tree.releaseMatchables(queries);
}

TEST(BinarySearchTreeTest, MatchingIntoAFilledVectorReplacesItsContent) {
  BinarySearchTree tree;
  const auto stored = RandomDescriptors(3000, 8);
  ASSERT_TRUE(tree.add(stored, 2));
  ASSERT_TRUE(tree.train(1));
  auto probe = RandomDescriptors(400, 9);
  for (std::size_t i = 0; i < probe.size(); i += 4) probe[i] = FlipBits(stored[i * 5], {17, 90});
  std::vector<BinaryMatchable*> queries;
  ASSERT_TRUE(tree.makeMatchables(probe, queries));
  std::vector<DescriptorMatch> fresh;
  ASSERT_TRUE(tree.matchClosest(queries, fresh, 60, 1, 2));
  ASSERT_GT(fresh.size(), 50u);
  // Left-overs of earlier frames: more matches than this frame has, and fewer, with lists of
  // two references and other objects.
  DescriptorMatch stale;
  stale.mQueryObject = 999;
  stale.mReferenceObjects = {7, 8};
  stale.mReferences = {nullptr, nullptr};
  stale.mDistance = 1.0;
  for (std::size_t count : {std::size_t{3}, fresh.size() + 40}) {
    for (uint8 threads : {1, 3}) {
      std::vector<DescriptorMatch> reused(count, stale);
      ASSERT_TRUE(tree.matchClosest(queries, reused, 60, threads, 2));
      ASSERT_EQ(reused.size(), fresh.size()) << count << " " << int(threads);
      for (std::size_t i = 0; i < fresh.size(); ++i) {
        EXPECT_EQ(reused[i].mQuery, fresh[i].mQuery);
        EXPECT_EQ(reused[i].mQueryObject, fresh[i].mQueryObject);
        EXPECT_EQ(reused[i].mReferences, fresh[i].mReferences);
        EXPECT_EQ(reused[i].mReferenceObjects, fresh[i].mReferenceObjects);
        EXPECT_EQ(reused[i].mDistance, fresh[i].mDistance);
      }
    }
  }
  tree.releaseMatchables(queries);
}

TEST(BinarySearchTreeTest, TrainingModesAreCheckedAndTrainingTwiceAddsNothing) {
  BinarySearchTree tree;
  ASSERT_TRUE(tree.add(RandomDescriptors(500, 8), 0));
  EXPECT_FALSE(tree.train(7));
  EXPECT_FALSE(tree.train(-1));
  EXPECT_TRUE(tree.tree().pendingMatchables().empty());  // refused before any change
  EXPECT_EQ(tree.tree().numberOfIdentifiersAdded(), 0u);
  ASSERT_TRUE(tree.train(0));  // pending, not integrated
  EXPECT_EQ(tree.tree().root(), nullptr);
  EXPECT_EQ(tree.tree().pendingMatchables().size(), 500u);
  ASSERT_TRUE(tree.train(1));
  EXPECT_EQ(tree.tree().size(), 500u);
  ASSERT_TRUE(tree.train(1));
  EXPECT_EQ(tree.tree().size(), 500u);
  EXPECT_EQ(tree.tree().numberSubmitted(), 500u);
  ASSERT_TRUE(tree.add(RandomDescriptors(300, 9), 1));
  ASSERT_TRUE(tree.train(3));
  EXPECT_EQ(tree.tree().size(), 800u);
}

TEST(BinarySearchTreeTest, PoolReusesTheMostRecentlyReleasedRecords) {
  BinaryMatchablePool pool;
  EXPECT_EQ(pool.capacity(), 16384u);
  BinaryDescriptor d;
  d.setBit(5, true);
  BinaryMatchable* a = pool.acquire(3, d, 11);
  BinaryMatchable* b = pool.acquire(4, d);
  EXPECT_EQ(a->mObject, 3u);
  EXPECT_EQ(a->mImageIdentifier, 11u);
  EXPECT_EQ(a->mObjects.size(), 1u);
  EXPECT_EQ(a->mObjects.at(11), 3u);
  EXPECT_TRUE(a->bit(5));
  EXPECT_EQ(pool.numberHandedOut(), 2u);
  pool.release(a);
  pool.release(b);
  pool.release(nullptr);
  EXPECT_EQ(pool.numberHandedOut(), 0u);
  EXPECT_EQ(pool.acquire(1, d), b);
  // A query record reused from a stored one keeps no objects of it, and reports its own.
  BinaryMatchable* query = pool.acquireQuery(7, d);
  EXPECT_EQ(query, a);
  EXPECT_TRUE(query->mObjects.empty());
  EXPECT_EQ(query->firstObject(), 7u);
  EXPECT_EQ(query->mImageIdentifier, 0u);
  EXPECT_TRUE(query->bit(5));
  pool.release(query);
  EXPECT_EQ(pool.acquire(1, d), a);
  // Growth by 32768 once the first block is used up.
  for (std::size_t i = 2; i < 16385; ++i) pool.acquire(i, d);
  EXPECT_EQ(pool.capacity(), 16384u + 32768u);
  EXPECT_EQ(pool.numberOfBlocks(), 2u);
}

// Each object's own tree finds that object's descriptors and never another's; the whole tree's
// running ids and origins stay the references.
TEST(BinarySearchTreeTest, ObjectTreesSearchOneObjectAlone) {
  BinarySearchTree tree;
  EXPECT_FALSE(tree.trainObjectTrees(1));  // nothing added
  const auto first = RandomDescriptors(1500, 11);
  const auto second = RandomDescriptors(1500, 12);
  ASSERT_TRUE(tree.add(first, 0));
  ASSERT_TRUE(tree.add(second, 1));
  ASSERT_TRUE(tree.train(1));
  EXPECT_FALSE(tree.hasObjectTrees());
  EXPECT_FALSE(tree.trainObjectTrees(0));
  EXPECT_FALSE(tree.trainObjectTrees(4));
  ASSERT_TRUE(tree.trainObjectTrees(1));
  ASSERT_TRUE(tree.hasObjectTrees());
  std::vector<BinaryDescriptor> moved;
  for (std::size_t k = 0; k < second.size(); k += 10) moved.push_back(FlipBits(second[k], {3, 77}));
  std::vector<BinaryMatchable*> queries;
  ASSERT_TRUE(tree.makeMatchables(moved, queries));
  std::vector<DescriptorMatch> own;
  std::vector<DescriptorMatch> other;
  EXPECT_FALSE(tree.matchClosestInObject(2, queries, own, 20, 2, 2));
  ASSERT_TRUE(tree.matchClosestInObject(1, queries, own, 20, 2, 2));
  ASSERT_TRUE(tree.matchClosestInObject(0, queries, other, 20, 2, 2));
  tree.releaseMatchables(queries);
  EXPECT_TRUE(other.empty());  // random descriptors lie ~128 bits apart
  ASSERT_GE(own.size(), moved.size() * 4 / 5);  // a flipped split bit sends a few astray
  for (const DescriptorMatch& match : own) {
    const BinarySearchTree::Origin* origin = tree.origin(match.mReferenceObjects.front());
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(origin->objectId, 1);
    EXPECT_EQ(origin->index, static_cast<int32>(match.mQueryObject) * 10);
    EXPECT_EQ(match.mDistance, 2.0);
  }
}

// A query that differs from its stored twin only at the deepest split bit of its path reaches
// the wrong leaf; one further leaf across the root misses it, the same leaf budget across the
// bits its mask marks finds it.
TEST(BinarySearchTreeTest, MarkedBitsChooseTheFurtherLeaves) {
  BinarySearchTree tree;
  const auto stored = RandomDescriptors(4000, 21);
  ASSERT_TRUE(tree.add(stored, 0));
  ASSERT_TRUE(tree.train(1));
  const BinaryMatchable probe(stored[5].words, 0);
  std::vector<uint32> path;
  for (const auto* node = tree.tree().root(); node->mHasLeafs;
       node = probe.bit(node->mSplitBit) ? node->mRight.get() : node->mLeft.get()) {
    path.push_back(node->mSplitBit);
  }
  ASSERT_GE(path.size(), 3u);
  const int deepest = static_cast<int>(path.back());
  std::vector<BinaryMatchable*> queries;
  ASSERT_TRUE(tree.makeMatchables({FlipBits(stored[5], {deepest})}, queries));
  std::vector<PackedDescriptor> marks(1, PackedDescriptor{});
  marks[0][static_cast<std::size_t>(deepest) >> 6] |= uint64{1} << (deepest & 63);
  std::vector<DescriptorMatch> plain;
  std::vector<DescriptorMatch> marked;
  std::vector<DescriptorMatch> wrongCount;
  ASSERT_TRUE(tree.matchClosest(queries, plain, 10, 1, 1));
  ASSERT_TRUE(tree.matchClosest(queries, marked, 10, 1, 1, &marks));
  // A mask list of another length is ignored.
  const std::vector<PackedDescriptor> twoMarks(2, marks[0]);
  ASSERT_TRUE(tree.matchClosest(queries, wrongCount, 10, 1, 1, &twoMarks));
  tree.releaseMatchables(queries);
  EXPECT_TRUE(plain.empty());
  EXPECT_TRUE(wrongCount.empty());
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(tree.origin(marked[0].mReferenceObjects.front())->index, 5);
  EXPECT_EQ(marked[0].mDistance, 1.0);
}


// A query that differs from its stored twin at two split bits of the twin's path leaves that
// path at the first and would leave it again at the second: no leaf across a single bit of the
// query's own path holds the twin, whatever the budget. The ranked search reaches it across
// both bits when its mask marks them, and a budget of one leaf fewer than it needs misses it.
TEST(BinarySearchTreeTest, RankedLeavesCrossSeveralMarkedBits) {
  BinarySearchTree tree;
  const auto stored = RandomDescriptors(5000, 23);
  ASSERT_TRUE(tree.add(stored, 0));
  ASSERT_TRUE(tree.train(1));
  for (const std::size_t twin : {std::size_t{7}, std::size_t{1234}, std::size_t{4321}}) {
    const BinaryMatchable probe(stored[twin].words, 0);
    std::vector<uint32> path;
    for (const auto* node = tree.tree().root(); node->mHasLeafs;
         node = probe.bit(node->mSplitBit) ? node->mRight.get() : node->mLeft.get()) {
      path.push_back(node->mSplitBit);
    }
    ASSERT_GE(path.size(), 4u);
    const int upper = static_cast<int>(path[1]);
    const int lower = static_cast<int>(path[path.size() - 2]);
    std::vector<BinaryMatchable*> queries;
    ASSERT_TRUE(tree.makeMatchables({FlipBits(stored[twin], {upper, lower})}, queries));
    std::vector<PackedDescriptor> marks(1, PackedDescriptor{});
    for (const int bit : {upper, lower}) {
      marks[0][static_cast<std::size_t>(bit) >> 6] |= uint64{1} << (bit & 63);
    }
    // Enough for every leaf across one bit of the query's path and the cheapest across two.
    const auto budget = static_cast<uint32>(path.size() + 2);
    std::vector<DescriptorMatch> plain;
    std::vector<DescriptorMatch> ranked;
    std::vector<DescriptorMatch> short1;
    ASSERT_TRUE(tree.matchClosest(queries, plain, 10, 1, budget));
    ASSERT_TRUE(tree.matchClosest(queries, ranked, 10, 1, budget, &marks));
    // Across the two marked bits (cost 2) after the leaf across the upper one alone (cost 1):
    // a budget of one further leaf stops before it.
    ASSERT_TRUE(tree.matchClosest(queries, short1, 10, 1, 1, &marks));
    tree.releaseMatchables(queries);
    EXPECT_TRUE(plain.empty()) << twin;
    EXPECT_TRUE(short1.empty()) << twin;
    ASSERT_EQ(ranked.size(), 1u) << twin;
    EXPECT_EQ(tree.origin(ranked[0].mReferenceObjects.front())->index, static_cast<int32>(twin));
    EXPECT_EQ(ranked[0].mDistance, 2.0);
  }
}

// Twins of stored descriptors with the root split bit of the first tree flipped reach the wrong
// side of it, so their own leaf in that tree misses them, while further search trees, split by
// other bits, find nearly all of them. Trees trained in two steps, or given their further trees
// after training, hold every descriptor in each search tree; the first-within-bound search
// keeps to the first tree.
// Every descriptor `tree` stores is its own closest match, whichever tree's leaf holds it.
void ExpectEveryStoredDescriptorFindsItself(BinarySearchTree& tree,
                                            const std::vector<BinaryDescriptor>& stored) {
  std::vector<BinaryMatchable*> exact;
  std::vector<DescriptorMatch> matches;
  ASSERT_TRUE(tree.makeMatchables(stored, exact));
  ASSERT_TRUE(tree.matchClosest(exact, matches, 1, 2, 0));
  tree.releaseMatchables(exact);
  EXPECT_EQ(matches.size(), stored.size());
}

TEST(BinarySearchTreeTest, FurtherSearchTreesFindTwinsAcrossTheFirstTreesSplitBits) {
  const auto stored = RandomDescriptors(6000, 31);
  const std::vector<BinaryDescriptor> firstHalf(stored.begin(), stored.begin() + 3000);
  const std::vector<BinaryDescriptor> secondHalf(stored.begin() + 3000, stored.end());
  struct Case {
    uint32 searchTrees;
    bool twoSteps;
    bool setAfterTraining;  // a trained tree gets or drops its further trees at once
  };
  for (const Case c : {Case{1, false, false}, Case{3, false, false}, Case{3, true, false},
                       Case{3, false, true}, Case{1, true, true}}) {
    SCOPED_TRACE(std::to_string(c.searchTrees) + (c.twoSteps ? " two steps" : "") +
                 (c.setAfterTraining ? " set after training" : ""));
    BinarySearchTree tree;
    tree.setSearchTrees(c.setAfterTraining ? 4 - c.searchTrees : c.searchTrees);
    if (c.twoSteps) {
      ASSERT_TRUE(tree.add(firstHalf, 0));
      ASSERT_TRUE(tree.train(1));
      ASSERT_TRUE(tree.add(secondHalf, 0));
    } else {
      ASSERT_TRUE(tree.add(stored, 0));
    }
    ASSERT_TRUE(tree.train(1));
    if (c.setAfterTraining) tree.setSearchTrees(c.searchTrees);
    EXPECT_EQ(tree.tree().searchTrees(), c.searchTrees);
    const int rootBit = static_cast<int>(tree.tree().root()->mSplitBit);
    std::vector<BinaryDescriptor> twins;
    for (std::size_t k = 0; k < stored.size(); k += 150) {
      twins.push_back(FlipBits(stored[k], {rootBit}));
    }
    std::vector<BinaryMatchable*> queries;
    std::vector<DescriptorMatch> matches;
    ASSERT_TRUE(tree.makeMatchables(twins, queries));
    ASSERT_TRUE(tree.matchClosest(queries, matches, 10, 1, 0));
    std::size_t found = 0;
    for (const DescriptorMatch& m : matches) {
      // Running ids follow the stored order over both add calls.
      found += m.mReferenceObjects.front() == m.mQueryObject * 150 ? 1u : 0u;
    }
    std::vector<DescriptorMatch> lazy;
    ASSERT_TRUE(tree.match(queries, lazy, 10, 1));
    tree.releaseMatchables(queries);
    EXPECT_TRUE(lazy.empty()) << "the first tree alone";
    if (c.searchTrees == 1) {
      EXPECT_EQ(found, 0u);
    } else {
      EXPECT_GE(found, twins.size() * 9 / 10);
    }
    ExpectEveryStoredDescriptorFindsItself(tree, stored);
  }
}

// Largest leaf and split bits of a tree, depth first (left child first).
struct TreeShape {
  std::size_t largestLeaf = 0;
  std::size_t leaves = 0;
  std::vector<uint32> splitBits;
};
TreeShape ShapeOf(const BinaryTree::Node* root) {
  TreeShape shape;
  std::vector<const BinaryTree::Node*> stack = {root};
  while (!stack.empty()) {
    const BinaryTree::Node* node = stack.back();
    stack.pop_back();
    if (node->mHasLeafs) {
      shape.splitBits.push_back(node->mSplitBit);
      stack.push_back(node->mRight.get());
      stack.push_back(node->mLeft.get());
    } else {
      shape.largestLeaf = std::max(shape.largestLeaf, node->mMatchables.size());
      ++shape.leaves;
    }
  }
  return shape;
}

// The further trees' leaves stay below their own size limit while the first tree keeps its
// limit of 100; the same descriptors always build the same trees; a size given after training
// rebuilds the further trees at once (also when it drops them), and every stored descriptor
// is still found as its own closest.
TEST(BinarySearchTreeTest, FurtherTreesKeepTheirOwnLeafSize) {
  const auto stored = RandomDescriptors(5000, 41);
  struct Case {
    uint32 searchTrees;
    uint64 leafSize;
    bool setAfterTraining;
  };
  for (const Case c : {Case{3, 24, false}, Case{3, 200, false}, Case{4, 400, false},
                       Case{3, 60, true}, Case{1, 300, true}}) {
    SCOPED_TRACE(std::to_string(c.searchTrees) + " trees, leaves below " +
                 std::to_string(c.leafSize) + (c.setAfterTraining ? ", set after training" : ""));
    BinarySearchTree tree;
    BinarySearchTree twin;
    tree.setSearchTrees(c.setAfterTraining ? 3 : c.searchTrees,
                        c.setAfterTraining ? 100 : c.leafSize);
    twin.setSearchTrees(c.searchTrees, c.leafSize);
    ASSERT_TRUE(tree.add(stored, 0));
    ASSERT_TRUE(twin.add(stored, 0));
    ASSERT_TRUE(tree.train(1));
    ASSERT_TRUE(twin.train(1));
    if (c.setAfterTraining) tree.setSearchTrees(c.searchTrees, c.leafSize);
    EXPECT_EQ(tree.tree().furtherLeafSize(), c.leafSize);
    EXPECT_LT(ShapeOf(tree.tree().root()).largestLeaf, 100u);
    EXPECT_EQ(tree.tree().furtherRoot(c.searchTrees - 1), nullptr);
    for (std::size_t t = 0; t + 1 < c.searchTrees; ++t) {
      const BinaryTree::Node* root = tree.tree().furtherRoot(t);
      ASSERT_NE(root, nullptr);
      const TreeShape shape = ShapeOf(root);
      EXPECT_LT(shape.largestLeaf, c.leafSize);
      EXPECT_GE(shape.leaves, stored.size() / c.leafSize);
      EXPECT_EQ(shape.splitBits, ShapeOf(twin.tree().furtherRoot(t)).splitBits);
    }
    ExpectEveryStoredDescriptorFindsItself(tree, stored);
  }
}

// Object trees get the search trees too: twins with 40 of their bits flipped, which one tree's
// leaf often misses, are found far more often with four search trees.
TEST(BinarySearchTreeTest, ObjectTreesSearchFurtherTrees) {
  const auto stored = RandomDescriptors(4000, 37);
  std::mt19937 engine(5);
  std::vector<int> order(256);
  for (int i = 0; i < 256; ++i) order[static_cast<std::size_t>(i)] = i;
  std::vector<BinaryDescriptor> twins;
  for (std::size_t k = 0; k < 2000; k += 20) {
    std::shuffle(order.begin(), order.end(), engine);
    BinaryDescriptor twin = stored[k];
    for (std::size_t i = 0; i < 40; ++i) twin.setBit(order[i], !twin.bit(order[i]));
    twins.push_back(twin);
  }
  std::size_t found[2] = {0, 0};
  for (const uint32 searchTrees : {1u, 4u}) {
    BinarySearchTree tree;
    tree.setSearchTrees(searchTrees);
    ASSERT_TRUE(tree.add(std::vector<BinaryDescriptor>(stored.begin(), stored.begin() + 2000), 0));
    ASSERT_TRUE(tree.add(std::vector<BinaryDescriptor>(stored.begin() + 2000, stored.end()), 1));
    ASSERT_TRUE(tree.train(1));
    ASSERT_TRUE(tree.trainObjectTrees(1));
    std::vector<BinaryMatchable*> queries;
    std::vector<DescriptorMatch> matches;
    ASSERT_TRUE(tree.makeMatchables(twins, queries));
    ASSERT_TRUE(tree.matchClosestInObject(0, queries, matches, 50, 1, 0));
    tree.releaseMatchables(queries);
    for (const DescriptorMatch& m : matches) {
      EXPECT_EQ(tree.origin(m.mReferenceObjects.front())->objectId, 0);
      found[searchTrees == 4 ? 1 : 0] +=
          tree.origin(m.mReferenceObjects.front())->index ==
          static_cast<int32>(m.mQueryObject * 20);
    }
  }
  EXPECT_LT(found[0], twins.size() * 7 / 10);
  EXPECT_GE(found[1], twins.size() * 8 / 10);
  EXPECT_GT(found[1], found[0] + twins.size() / 5);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
