#pragma once

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "OKAVision/Common/ParallelFor.h"
#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Feature/BinarySearchTree/LeafScan.h"
#include "OKAVision/Feature/BinarySearchTree/types/binary_node.h"

namespace srrg_hbst {

// One match of BinaryTree::matchLazy: the query, the stored matchable it matched (one element),
// their objects and their Hamming distance. Matchables are referenced, not owned.
template <typename MatchableType_, typename Real_ = double>
struct BinaryMatch {
  const MatchableType_* mQuery = nullptr;
  std::vector<const MatchableType_*> mReferences;
  typename MatchableType_::ObjectType mQueryObject{};
  std::vector<typename MatchableType_::ObjectType> mReferenceObjects;
  Real_ mDistance = 0;
};

// A binary search tree over descriptor bits. Training integrates the pending matchables (the
// first training builds the root); a query descends by its own bits to one leaf and is compared
// only with that leaf's matchables, the first one closer than the maximum distance winning.
//
// Searches walk a compact copy of the node structure that every training rebuilds, so the nodes
// reached through root() are read-only for callers.
//
// The tree never owns its matchables: they must outlive it (a BinaryMatchablePool keeps them).
// Training and matching must not run concurrently; matchLazy only reads the tree, so its
// partitions run in parallel safely.
template <typename NodeType_>
class BinaryTree {
 public:
  using Node = NodeType_;
  using Matchable = typename Node::Matchable;
  using Real = typename Node::Real;
  using MatchableVector = std::vector<Matchable*>;
  using Match = BinaryMatch<Matchable, Real>;
  using MatchVector = std::vector<Match>;

  BinaryTree() = default;
  BinaryTree(const BinaryTree&) = delete;
  BinaryTree& operator=(const BinaryTree&) = delete;

  // Integrates the pending matchables with split mode `mode` (0 to 3). Mode 0 leaves them pending.
  // The first integration builds the root over all of them; later ones drop each into its leaf
  // and split-test every leaf that received one. Returns false, changing nothing, for a mode
  // outside 0..3; true otherwise (also when nothing was pending).
  bool train(int mode) {
    if (!IsValidSplittingStrategy(mode)) return false;
    if (mPendingMatchables.empty() || mode == kDoNothing) return true;
    mNumberSubmitted += mPendingMatchables.size();
    if (!mRoot) {
      mRoot = std::make_unique<Node>(mPendingMatchables, mode);
    } else {
      if (mode == kSplitRandomUniform) {
        std::random_device device;
        SharedRandomEngine().seed(device());
      }
      integrate(*mRoot, mPendingMatchables, mode);
    }
    mMatchables.insert(mMatchables.end(), mPendingMatchables.begin(), mPendingMatchables.end());
    mSize = mMatchables.size();
    trainFurtherTrees();
    mPendingMatchables.clear();
    rebuildLayout();
    return true;
  }

  // Sets how many trees over the same matchables matchClosest searches (0 counts as 1): the
  // trained tree and count - 1 further ones whose nodes split by bits drawn among those that
  // split them about evenly (kSplitSeededEven, a fixed seed per tree, so every build is the
  // same). A true match that one tree's path loses across a bit that noise turned is often in
  // the query's leaf of another, whose path tests other bits. A trained tree gets or drops its
  // further trees at once; matchables still pending join them at the next train. matchLazy
  // searches the trained tree only.
  // The further trees' leaves hold fewer than `furtherLeafSize` matchables (at least 2; the
  // trained tree's limit by default). A larger leaf is likelier to hold the true match, as its
  // path tests fewer bits, and a search pays mostly per leaf it visits (a descent and a fetch),
  // so a few trees of large leaves find more in the same time than many of small ones.
  // A changed count or size rebuilds the further trees of a trained tree at once.
  void setSearchTrees(uint32 count,
                      uint64 furtherLeafSize = BinaryTreeLimits::kMaximumLeafSize) {
    const uint64 leafSize = std::max<uint64>(furtherLeafSize, 2);
    const bool changed =
        mFurtherLeafSize != leafSize || mSearchTrees != std::max<uint32>(count, 1);
    mSearchTrees = std::max<uint32>(count, 1);
    mFurtherLeafSize = leafSize;
    if (!changed || !mRoot) return;
    mFurtherRoots.clear();
    trainFurtherTrees();  // rebuilt over the integrated matchables only
    rebuildLayout();
  }
  uint32 searchTrees() const { return mSearchTrees; }
  // The further trees' leaf size limit (setSearchTrees).
  uint64 furtherLeafSize() const { return mFurtherLeafSize; }

  // Matches every query: replaces `matches` by at most one match per query, in query
  // order, the first matchable of the query's leaf whose distance is strictly below
  // `maximumDistance`. The queries are cut into `partitions` contiguous chunks (0 counts as 1;
  // chunk b < n - 1 holds queries b*k .. (b+1)*k - 1 for k = N / n, the last chunk the rest),
  // searched in parallel by up to as many threads (ParallelFor; fewer for small query sets).
  // Null queries are skipped. No root: no matches.
  void matchLazy(const MatchableVector& queries, MatchVector& matches, Real maximumDistance,
                 uint32 partitions = 1) const {
    matchAll(queries, matches, maximumDistance, partitions, Search{});
  }

  // As matchLazy, but a query's match is the closest matchable strictly below
  // `maximumDistance` among those of its own leaf in every search tree (setSearchTrees; the
  // trained tree's first) and of up to `alternateBranches` further leaves of the trained tree: for each of the first `alternateBranches` inner nodes on the query's path from the
  // root, the leaf reached by taking the other child there and following the query's bits
  // below. A true match whose descriptor differs from the query on one of those split bits is
  // found this way. Equally close matchables: the one met first (own leaf first, then the
  // alternates from the root down, each leaf in list order).
  //
  // With `weakBits` (one mask per query, in query order), the further leaves are the next
  // `alternateBranches` leaves in order of the cost of reaching them, cheapest first: each
  // split bit taken against the query's own bit costs 1 where the query's mask marks it (a bit
  // that noise turns easily) and 2 elsewhere, and a leaf may lie across several such bits.
  // Equal costs keep the order in which the search met them (the query's own path first, from
  // the root down).
  void matchClosest(const MatchableVector& queries, MatchVector& matches, Real maximumDistance,
                    uint32 partitions = 1, uint32 alternateBranches = 0,
                    const std::vector<typename Matchable::Descriptor>* weakBits = nullptr) const {
    const bool masked = weakBits != nullptr && weakBits->size() == queries.size();
    matchAll(queries, matches, maximumDistance, partitions,
             Search{true, alternateBranches, masked ? weakBits->data() : nullptr});
  }

  // Appends matchables (not owned) to be integrated by the next train.
  void addPending(const MatchableVector& matchables) {
    mPendingMatchables.insert(mPendingMatchables.end(), matchables.begin(), matchables.end());
  }

  // Records an image identifier (counted once per call).
  void addImageIdentifier(uint64 identifier) {
    mImageIdentifiers.insert(identifier);
    ++mNumberOfIdentifiersAdded;
  }

  const Node* root() const { return mRoot.get(); }
  // Root of further search tree `t` (0 .. searchTrees() - 2); null before the first training
  // or for `t` out of range.
  const Node* furtherRoot(std::size_t t) const {
    return t < mFurtherRoots.size() ? mFurtherRoots[t].get() : nullptr;
  }
  uint64 size() const { return mSize; }
  uint64 numberSubmitted() const { return mNumberSubmitted; }
  uint64 numberOfIdentifiersAdded() const { return mNumberOfIdentifiersAdded; }
  const MatchableVector& matchables() const { return mMatchables; }
  const MatchableVector& pendingMatchables() const { return mPendingMatchables; }
  const std::set<uint64>& imageIdentifiers() const { return mImageIdentifiers; }

 private:
  struct Search {
    bool closest = false;            // closest below the bound, else the first one
    uint32 alternateBranches = 0;    // further leaves searched (closest only)
    // Per query (aligned with the queries searched): the split bits at which a further leaf
    // is searched; null: the first nodes of the path.
    const typename Matchable::Descriptor* weakBits = nullptr;
  };

  // The matches are written over the elements `matches` already holds (their reference lists
  // keep their capacity, so a caller that matches every frame into one vector allocates only
  // for matches beyond the last frame's count); the elements past the last match are dropped.
  void matchAll(const MatchableVector& queries, MatchVector& matches, Real maximumDistance,
                uint32 partitions, Search search) const {
    if (queries.empty()) {
      matches.clear();
      return;
    }
    const std::size_t n = std::max<uint32>(partitions, 1);
    if (n == 1) {
      std::size_t used = 0;
      matchChunk(queries.data(), queries.size(), matches, used, maximumDistance, search);
      matches.resize(used);
      return;
    }
    const std::size_t count = queries.size();
    const std::size_t chunk = count / n;
    std::vector<MatchVector> results(n);
    // Threads only for chunks big enough to pay for waking them; the chunks stay the same.
    const std::size_t perThread =
        search.closest ? std::max<std::size_t>(kMinQueriesPerThread / (1 + search.alternateBranches), 64)
                       : kMinQueriesPerThread;
    const auto threads = static_cast<OKAVision::int32>(
        std::clamp<std::size_t>(count / perThread, 1, n));
    std::vector<std::size_t> used(n, 0);
    OKAVision::ParallelFor(static_cast<OKAVision::int32>(n), threads, [&](OKAVision::int32 b) {
      const std::size_t begin = static_cast<std::size_t>(b) * chunk;
      const std::size_t end =
          (static_cast<std::size_t>(b) + 1 == n) ? count : begin + chunk;
      Search part = search;
      if (part.weakBits != nullptr) part.weakBits += begin;
      matchChunk(queries.data() + begin, end - begin, results[static_cast<std::size_t>(b)],
                 used[static_cast<std::size_t>(b)], maximumDistance, part);
    });
    std::size_t total = 0;
    for (std::size_t b = 0; b < n; ++b) {
      for (std::size_t k = 0; k < used[b]; ++k) {
        Match& r = results[b][k];
        putMatch(matches, total, r.mQuery, r.mReferences.front(), r.mQueryObject,
                 r.mReferenceObjects.front(), r.mDistance);
      }
    }
    matches.resize(total);
  }

  // Writes a match of one reference into element `used` of `out` (appended when `out` holds no
  // such element; an existing one keeps its lists' capacity) and advances `used`.
  static void putMatch(MatchVector& out, std::size_t& used, const Matchable* query,
                       const Matchable* reference,
                       const typename Matchable::ObjectType& queryObject,
                       const typename Matchable::ObjectType& referenceObject, Real distance) {
    if (used == out.size()) out.emplace_back();
    Match& match = out[used++];
    match.mQuery = query;
    match.mReferences.assign(1, reference);
    match.mQueryObject = queryObject;
    match.mReferenceObjects.assign(1, referenceObject);
    match.mDistance = distance;
  }

  // The tree as a search walks it, rebuilt by every training: an inner node holds its split bit
  // and the index of its left child (the right child follows it), a leaf holds kLeafMark and
  // the index of its entry in mLeaves. A few kilobytes for thousands of leaves, so descents
  // stay in the cache instead of chasing node records.
  struct FlatNode {
    uint32 mSplitBit = kLeafMark;
    uint32 mNext = 0;
  };
  // A leaf's matchables, their first objects and its scan layout (held by the leaf's node).
  struct LeafView {
    const OKAVision::uint64* mLayout = nullptr;
    Matchable* const* mMatchables = nullptr;
    const typename Matchable::ObjectType* mObjects = nullptr;
    std::size_t mCount = 0;
  };
  static constexpr uint32 kLeafMark = ~uint32{0};

  // The subtrees (flat nodes) that a ranked search has not entered yet, by the cost of the
  // split bits taken against the query to reach them: bucket c % 3 holds those of cost c, in
  // the order met. A search takes them cheapest first and, within a cost, first met first; a
  // subtree met while one of cost c is taken costs c + 1 or c + 2, so three buckets cover
  // every cost still to come.
  struct Branches {
    std::vector<uint32> mBuckets[3];
    std::size_t mHeads[3] = {0, 0, 0};
    uint32 mCost = 0;  // of the bucket taken from now
  };
  // Cost of one split bit taken against the query's bit, where its mask marks the bit and
  // where it does not: a marked bit is about as likely to differ as two unmarked ones.
  static constexpr uint32 kMarkedBitCost = 1;
  static constexpr uint32 kUnmarkedBitCost = 2;

  // Drops `matchables` into the leaves of the tree under `root` and split-tests every leaf that
  // received one with `mode`.
  static void integrate(Node& root, const MatchableVector& matchables, int mode) {
    std::vector<Node*> touched;
    for (Matchable* matchable : matchables) {
      Node* leaf = root.leafFor(*matchable);
      leaf->mMatchables.push_back(matchable);
      leaf->mNumberOfMatchables += 1;
      if (std::find(touched.begin(), touched.end(), leaf) == touched.end()) {
        touched.push_back(leaf);
      }
    }
    for (Node* leaf : touched) leaf->spawnLeafs(mode);
  }

  // Brings the further search trees up to mSearchTrees - 1 over mMatchables: a changed count
  // rebuilds them over mMatchables, otherwise the pending matchables join them as they join the
  // trained tree.
  void trainFurtherTrees() {
    const std::size_t wanted = mSearchTrees - 1;
    if (mFurtherRoots.size() != wanted) {
      mFurtherRoots.clear();
      for (std::size_t t = 0; t < wanted; ++t) {
        const uint64 seed = kFurtherTreeSeed + t * 0x9e3779b97f4a7c15ull;
        mFurtherRoots.push_back(
            std::make_unique<Node>(mMatchables, kSplitSeededEven, seed, mFurtherLeafSize));
      }
      return;
    }
    for (auto& root : mFurtherRoots) integrate(*root, mPendingMatchables, kSplitSeededEven);
  }
  static constexpr uint64 kFurtherTreeSeed = 0x5d1c3a8b2f4e6071ull;

  // Flattens every search tree into mFlatNodes (the trained tree's root at 0; mRootIndices
  // holds each tree's root) and their leaves into mLeaves.
  void rebuildLayout() {
    mFlatNodes.clear();
    mLeaves.clear();
    mRootIndices.clear();
    if (!mRoot) return;
    flatten(*mRoot);
    for (const auto& root : mFurtherRoots) flatten(*root);
  }

  void flatten(const Node& root) {
    const auto rootIndex = static_cast<uint32>(mFlatNodes.size());
    mRootIndices.push_back(rootIndex);
    std::vector<std::pair<const Node*, uint32>> stack = {{&root, rootIndex}};
    mFlatNodes.emplace_back();
    while (!stack.empty()) {
      const auto [node, index] = stack.back();
      stack.pop_back();
      if (node->mHasLeafs) {
        const auto left = static_cast<uint32>(mFlatNodes.size());
        mFlatNodes[index] = FlatNode{node->mSplitBit, left};
        mFlatNodes.resize(mFlatNodes.size() + 2);
        stack.emplace_back(node->mRight.get(), left + 1);
        stack.emplace_back(node->mLeft.get(), left);
      } else {
        mFlatNodes[index] = FlatNode{kLeafMark, static_cast<uint32>(mLeaves.size())};
        mLeaves.push_back(LeafView{node->scanLayout().data(), node->mMatchables.data(),
                                   node->firstObjects().data(), node->mMatchables.size()});
      }
    }
  }

  // Index in mLeaves of the leaf that `query` reaches from flat node `index`.
  uint32 leafFrom(uint32 index, const Matchable& query) const {
    while (mFlatNodes[index].mSplitBit != kLeafMark) {
      const FlatNode& node = mFlatNodes[index];
      index = node.mNext + (query.bit(node.mSplitBit) ? 1u : 0u);
    }
    return mFlatNodes[index].mNext;
  }

  // Replaces `leaves` by the leaves a query searches, in search order: its own leaf, then for
  // each of the first `alternateBranches` inner nodes of its path the leaf reached by taking
  // the other child there. One walk down the query's path finds all the branch points.
  // With `weakBits`, rankedLeavesFor chooses them instead (`branches` is its scratch space).
  // With `further`, the query's leaf in each further search tree follows.
  void leavesFor(const Matchable& query, uint32 alternateBranches,
                 const typename Matchable::Descriptor* weakBits, bool further,
                 std::vector<uint32>& leaves, Branches& branches) const {
    if (weakBits != nullptr) {
      rankedLeavesFor(query, alternateBranches, *weakBits, leaves, branches);
    } else {
      pathLeavesFor(query, alternateBranches, leaves);
    }
    if (!further) return;
    for (std::size_t t = 1; t < mRootIndices.size(); ++t) {
      leaves.push_back(leafFrom(mRootIndices[t], query));
    }
  }

  void pathLeavesFor(const Matchable& query, uint32 alternateBranches,
                     std::vector<uint32>& leaves) const {
    leaves.clear();
    leaves.push_back(0);
    uint32 index = 0;
    while (mFlatNodes[index].mSplitBit != kLeafMark) {
      const FlatNode& node = mFlatNodes[index];
      const uint32 bit = query.bit(node.mSplitBit) ? 1u : 0u;
      if (leaves.size() <= alternateBranches) leaves.push_back(node.mNext + (1u - bit));
      index = node.mNext + bit;
    }
    leaves[0] = mFlatNodes[index].mNext;
    for (std::size_t k = 1; k < leaves.size(); ++k) leaves[k] = leafFrom(leaves[k], query);
  }

  // The query's own leaf and then up to `alternateBranches` further leaves, cheapest first
  // (matchClosest): a best-first walk that descends by the query's bits from the cheapest
  // subtree met so far and keeps every other child it passes, at its cost plus the bit's.
  void rankedLeavesFor(const Matchable& query, uint32 alternateBranches,
                       const typename Matchable::Descriptor& weakBits,
                       std::vector<uint32>& leaves, Branches& branches) const {
    static_assert(kMarkedBitCost >= 1 && kUnmarkedBitCost <= 2, "three buckets hold the costs");
    leaves.clear();
    for (std::size_t b = 0; b < 3; ++b) {
      branches.mBuckets[b].clear();
      branches.mHeads[b] = 0;
    }
    branches.mCost = 0;
    branches.mBuckets[0].push_back(0);
    std::size_t waiting = 1;
    // Subtrees waiting at a cost of at most `cost` (one of the three to come).
    const auto waitingUpTo = [&branches](uint32 cost) {
      std::size_t count = 0;
      for (uint32 c = branches.mCost; c <= cost; ++c) {
        const std::size_t slot = c % 3;
        count += branches.mBuckets[slot].size() - branches.mHeads[slot];
      }
      return count;
    };
    while (waiting > 0 && leaves.size() <= alternateBranches) {
      std::size_t slot = branches.mCost % 3;
      while (branches.mHeads[slot] == branches.mBuckets[slot].size()) {
        branches.mBuckets[slot].clear();  // reused for cost + 3
        branches.mHeads[slot] = 0;
        slot = ++branches.mCost % 3;
      }
      uint32 index = branches.mBuckets[slot][branches.mHeads[slot]++];
      --waiting;
      // Leaves still to take after the one this descent reaches.
      const std::size_t remaining = alternateBranches - leaves.size();
      while (mFlatNodes[index].mSplitBit != kLeafMark) {
        const FlatNode& node = mFlatNodes[index];
        const uint32 split = node.mSplitBit;
        const uint32 bit = query.bit(split) ? 1u : 0u;
        const bool marked = ((weakBits[split >> 6] >> (split & 63)) & 1u) != 0;
        const uint32 cost = branches.mCost + (marked ? kMarkedBitCost : kUnmarkedBitCost);
        // A subtree behind as many cheaper or equally cheap earlier ones as leaves remain is
        // never taken.
        if (waitingUpTo(cost) < remaining) {
          branches.mBuckets[cost % 3].push_back(node.mNext + (1u - bit));
          ++waiting;
        }
        index = node.mNext + bit;
      }
      leaves.push_back(mFlatNodes[index].mNext);
    }
  }

  // Asks the cache for a leaf's scan layout ahead of its scan.
  static void prefetchLeaf(const LeafView& leaf) {
    const char* begin = reinterpret_cast<const char*>(leaf.mLayout);
    const std::size_t bytes =
        OKAVision::ScanLayoutSize(leaf.mCount, Matchable::kWords) * sizeof(OKAVision::uint64);
    for (std::size_t offset = 0; offset < bytes; offset += kCacheLine) {
      __builtin_prefetch(begin + offset);
    }
  }
  static constexpr std::size_t kCacheLine = 64;

  // The best entry found so far for a query: its leaf (null while none), position, distance.
  struct Found {
    const LeafView* mLeaf = nullptr;
    std::size_t mEntry = 0;
    Real mDistance = 0;
  };

  // Searches one leaf for `query`: the first (or, with `closest`, the closest) entry below the
  // bound that is also strictly closer than `best` when that is set. `limit` is the bound as a
  // count (DistanceLimit).
  static void searchLeaf(const LeafView& leaf, const Matchable& query, Real maximumDistance,
                         OKAVision::uint32 limit, bool closest, Found& best) {
    if constexpr (Matchable::kBits == 256) {
      if (best.mLeaf != nullptr) {
        limit = std::min(limit, static_cast<OKAVision::uint32>(best.mDistance));
      }
      OKAVision::uint32 bits = 0;
      const std::size_t entry =
          closest ? OKAVision::ClosestWithinDistance(leaf.mLayout, leaf.mCount,
                                                     query.mDescriptor, limit, bits)
                  : OKAVision::FirstWithinDistance(leaf.mLayout, leaf.mCount, query.mDescriptor,
                                                   limit, bits);
      if (entry < leaf.mCount) best = Found{&leaf, entry, static_cast<Real>(bits)};
    } else {
      for (std::size_t i = 0; i < leaf.mCount; ++i) {
        const Real d = static_cast<Real>(query.distance(*leaf.mMatchables[i]));
        if (d < maximumDistance && (best.mLeaf == nullptr || d < best.mDistance)) {
          best = Found{&leaf, i, d};
          if (!closest) break;
        }
      }
    }
  }

  // Matches `count` queries into `out` from element `used` on (putMatch).
  void matchChunk(Matchable* const* queries, std::size_t count, MatchVector& out,
                  std::size_t& used, Real maximumDistance, Search search) const {
    OKA_PROFILE_BLOCK("srrg_hbst::BinaryTree::matchLazy");
    if (mFlatNodes.empty()) return;
    if constexpr (Matchable::kBits == 256) {
      if (search.closest) {
        matchChunkByLeaf(queries, count, out, used, maximumDistance, search);
        return;
      }
    }
    const uint32 alternates = search.closest ? search.alternateBranches : 0u;
    const OKAVision::uint32 limit = OKAVision::DistanceLimit(maximumDistance);
    std::vector<uint32> leaves;
    std::vector<uint32> upcoming;
    Branches branches;
    bool known = false;  // `leaves` already holds the leaves of query q
    for (std::size_t q = 0; q < count; ++q) {
      const Matchable* query = queries[q];
      if (query == nullptr) continue;
      const auto* weak = search.weakBits;
      if (!known) {
        leavesFor(*query, alternates, weak != nullptr ? weak + q : nullptr, search.closest,
                  leaves, branches);
      }
      // The next query's leaves are found now and their layouts fetched while this query's
      // leaves are scanned.
      known = q + 1 < count && queries[q + 1] != nullptr;
      if (known) {
        leavesFor(*queries[q + 1], alternates, weak != nullptr ? weak + q + 1 : nullptr,
                  search.closest, upcoming, branches);
        for (const uint32 leaf : upcoming) prefetchLeaf(mLeaves[leaf]);
      }
      Found best;
      for (const uint32 leaf : leaves) {
        searchLeaf(mLeaves[leaf], *query, maximumDistance, limit, search.closest, best);
      }
      if (known) std::swap(leaves, upcoming);
      if (best.mLeaf == nullptr) continue;
      putMatch(out, used, query, best.mLeaf->mMatchables[best.mEntry], query->firstObject(),
               best.mLeaf->mObjects[best.mEntry], best.mDistance);
    }
  }

  // One leaf a query searches: the query and the leaf's place in the query's search order.
  struct Visit {
    uint32 mQuery = 0;
    uint32 mOrder = 0;
  };
  // A query's closest entry so far: its leaf (null while none), position, distance and the
  // leaf's place in the query's search order.
  struct Closest {
    const LeafView* mLeaf = nullptr;
    std::size_t mEntry = 0;
    uint32 mDistance = 0;
    uint32 mOrder = 0;
  };

  // matchChunk's closest search of 256-bit descriptors, leaf by leaf instead of query by query:
  // every query visiting a leaf scans it while it is in the cache (the queries of a frame
  // share the leaves). The result is that of a search query by query: the entry with the
  // smallest distance below the bound, of equally close ones the first in the query's search
  // order (its leaves in leavesFor's order, each leaf in list order). A leaf is therefore
  // scanned for entries strictly closer than the best so far, or as close when the leaf comes
  // earlier in the query's order than the best's leaf.
  void matchChunkByLeaf(Matchable* const* queries, std::size_t count, MatchVector& out,
                        std::size_t& used, Real maximumDistance, Search search) const {
    const OKAVision::uint32 limit = OKAVision::DistanceLimit(maximumDistance);
    if (limit == 0) return;
    // The visits of the chunk's queries, grouped by leaf (a counting sort; each leaf's visits
    // in query order).
    std::vector<uint32> leaves;
    std::vector<uint32> visitLeaves;
    std::vector<Visit> visitsInQueryOrder;
    Branches branches;
    for (std::size_t q = 0; q < count; ++q) {
      if (queries[q] == nullptr) continue;
      const auto* weak = search.weakBits != nullptr ? search.weakBits + q : nullptr;
      leavesFor(*queries[q], search.alternateBranches, weak, true, leaves, branches);
      for (std::size_t k = 0; k < leaves.size(); ++k) {
        visitLeaves.push_back(leaves[k]);
        visitsInQueryOrder.push_back({static_cast<uint32>(q), static_cast<uint32>(k)});
      }
    }
    std::vector<uint32> start(mLeaves.size() + 1, 0);
    for (const uint32 leaf : visitLeaves) ++start[leaf + 1];
    for (std::size_t l = 1; l < start.size(); ++l) start[l] += start[l - 1];
    std::vector<Visit> visits(visitsInQueryOrder.size());
    {
      std::vector<uint32> next(start.begin(), start.end() - 1);
      for (std::size_t v = 0; v < visitLeaves.size(); ++v) {
        visits[next[visitLeaves[v]]++] = visitsInQueryOrder[v];
      }
    }
    std::vector<Closest> closest(count);
    // The queries' descriptors side by side: the scans read them leaf after leaf, and the
    // records that hold them lie far apart.
    std::vector<typename Matchable::Descriptor> descriptors(count);
    for (std::size_t q = 0; q < count; ++q) {
      if (queries[q] != nullptr) descriptors[q] = queries[q]->mDescriptor;
    }
    std::vector<OKAVision::LeafQuery> batch;
    for (std::size_t l = 0; l < mLeaves.size(); ++l) {
      if (start[l] == start[l + 1]) continue;
      const LeafView& leaf = mLeaves[l];
      // The next visited leaf is fetched while this one is scanned.
      for (std::size_t n = l + 1; n < mLeaves.size(); ++n) {
        if (start[n] == start[n + 1]) continue;
        prefetchLeaf(mLeaves[n]);
        break;
      }
      batch.clear();
      for (uint32 v = start[l]; v < start[l + 1]; ++v) {
        const Visit visit = visits[v];
        const Closest& best = closest[visit.mQuery];
        OKAVision::uint32 bound = limit;
        if (best.mLeaf != nullptr) {
          bound = visit.mOrder < best.mOrder ? best.mDistance + 1 : best.mDistance;
        }
        OKAVision::LeafQuery query;
        query.mQuery = &descriptors[visit.mQuery];
        query.mLimit = bound;
        batch.push_back(query);
      }
      OKAVision::ClosestWithinDistanceBatch(leaf.mLayout, leaf.mCount, batch.data(),
                                            batch.size());
      for (uint32 v = start[l]; v < start[l + 1]; ++v) {
        const OKAVision::LeafQuery& found = batch[v - start[l]];
        if (found.mEntry >= leaf.mCount) continue;
        const Visit visit = visits[v];
        Closest& best = closest[visit.mQuery];
        // A query that visits one leaf twice keeps the entry of its earlier visit.
        if (best.mLeaf == nullptr || found.mDistance < best.mDistance ||
            (found.mDistance == best.mDistance && visit.mOrder < best.mOrder)) {
          best = Closest{&leaf, found.mEntry, found.mDistance, visit.mOrder};
        }
      }
    }
    for (std::size_t q = 0; q < count; ++q) {
      const Closest& best = closest[q];
      if (best.mLeaf == nullptr) continue;
      putMatch(out, used, queries[q], best.mLeaf->mMatchables[best.mEntry],
               queries[q]->firstObject(), best.mLeaf->mObjects[best.mEntry],
               static_cast<Real>(best.mDistance));
    }
  }

  static constexpr std::size_t kMinQueriesPerThread = 512;

  uint64 mSize = 0;
  uint64 mNumberOfIdentifiersAdded = 0;
  uint64 mNumberSubmitted = 0;
  std::unique_ptr<Node> mRoot;
  uint32 mSearchTrees = 1;
  uint64 mFurtherLeafSize = BinaryTreeLimits::kMaximumLeafSize;
  std::vector<std::unique_ptr<Node>> mFurtherRoots;  // search trees 1 .. mSearchTrees - 1
  std::vector<uint32> mRootIndices;                  // flat root of each search tree
  MatchableVector mMatchables;
  MatchableVector mPendingMatchables;
  std::set<uint64> mImageIdentifiers;
  std::vector<FlatNode> mFlatNodes;
  std::vector<LeafView> mLeaves;
};

using BinaryTree256 = BinaryTree<BinaryNode256>;

}  // namespace srrg_hbst
