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
      std::vector<Node*> touched;
      for (Matchable* matchable : mPendingMatchables) {
        Node* leaf = mRoot->leafFor(*matchable);
        leaf->mMatchables.push_back(matchable);
        leaf->mNumberOfMatchables += 1;
        if (std::find(touched.begin(), touched.end(), leaf) == touched.end()) {
          touched.push_back(leaf);
        }
      }
      for (Node* leaf : touched) leaf->spawnLeafs(mode);
    }
    mMatchables.insert(mMatchables.end(), mPendingMatchables.begin(), mPendingMatchables.end());
    mSize = mMatchables.size();
    mPendingMatchables.clear();
    return true;
  }

  // Matches every query: clears `matches` and appends at most one match per query, in query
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
  // `maximumDistance` among those of its own leaf and of up to `alternateBranches` further
  // leaves: for each of the first `alternateBranches` inner nodes on the query's path from the
  // root, the leaf reached by taking the other child there and following the query's bits
  // below. A true match whose descriptor differs from the query on one of those split bits is
  // found this way. Equally close matchables: the one met first (own leaf first, then the
  // alternates from the root down, each leaf in list order).
  void matchClosest(const MatchableVector& queries, MatchVector& matches, Real maximumDistance,
                    uint32 partitions = 1, uint32 alternateBranches = 0) const {
    matchAll(queries, matches, maximumDistance, partitions, Search{true, alternateBranches});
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
  };

  void matchAll(const MatchableVector& queries, MatchVector& matches, Real maximumDistance,
                uint32 partitions, Search search) const {
    matches.clear();
    if (queries.empty()) return;
    const std::size_t n = std::max<uint32>(partitions, 1);
    if (n == 1) {
      matchChunk(queries.data(), queries.size(), matches, maximumDistance, search);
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
    OKAVision::ParallelFor(static_cast<OKAVision::int32>(n), threads, [&](OKAVision::int32 b) {
      const std::size_t begin = static_cast<std::size_t>(b) * chunk;
      const std::size_t end =
          (static_cast<std::size_t>(b) + 1 == n) ? count : begin + chunk;
      matchChunk(queries.data() + begin, end - begin, results[static_cast<std::size_t>(b)],
                 maximumDistance, search);
    });
    std::size_t total = 0;
    for (const MatchVector& r : results) total += r.size();
    matches.reserve(total);
    for (MatchVector& r : results) {
      std::move(r.begin(), r.end(), std::back_inserter(matches));
    }
  }

  // Searches one leaf for `query`: the first (or, with `closest`, the closest) matchable below
  // the bound that is also strictly closer than `distance` when `reference` is already set.
  static void searchLeaf(const Node& leaf, const Matchable& query, Real maximumDistance,
                         bool closest, const Matchable*& reference, Real& distance) {
    if constexpr (Matchable::kBits == 256) {
      // The leaf's packed copy, compared with the population-count instruction where the
      // CPU has it; an integer distance is below the bound exactly when below its limit.
      const auto& packed = leaf.packedDescriptors();
      OKAVision::uint32 limit = OKAVision::DistanceLimit(maximumDistance);
      if (reference != nullptr) limit = std::min(limit, static_cast<OKAVision::uint32>(distance));
      OKAVision::uint32 bits = 0;
      const std::size_t found =
          closest ? OKAVision::ClosestWithinDistance(packed.data(), packed.size(),
                                                     query.mDescriptor, limit, bits)
                  : OKAVision::FirstWithinDistance(packed.data(), packed.size(),
                                                   query.mDescriptor, limit, bits);
      if (found < packed.size()) {
        reference = leaf.mMatchables[found];
        distance = static_cast<Real>(bits);
      }
    } else {
      for (const Matchable* candidate : leaf.mMatchables) {
        const Real d = static_cast<Real>(query.distance(*candidate));
        if (d < maximumDistance && (reference == nullptr || d < distance)) {
          reference = candidate;
          distance = d;
          if (!closest) break;
        }
      }
    }
  }

  void matchChunk(Matchable* const* queries, std::size_t count, MatchVector& out,
                  Real maximumDistance, Search search) const {
    OKA_PROFILE_BLOCK("srrg_hbst::BinaryTree::matchLazy");
    if (!mRoot) return;
    for (std::size_t q = 0; q < count; ++q) {
      const Matchable* query = queries[q];
      if (query == nullptr) continue;
      const Matchable* reference = nullptr;
      Real distance = 0;
      searchLeaf(*mRoot->leafFor(*query), *query, maximumDistance, search.closest, reference,
                 distance);
      if (search.closest) {
        const Node* node = mRoot.get();
        for (uint32 k = 0; k < search.alternateBranches && node->mHasLeafs; ++k) {
          const bool right = query->bit(node->mSplitBit);
          const Node* other = right ? node->mLeft.get() : node->mRight.get();
          searchLeaf(*other->leafFor(*query), *query, maximumDistance, true, reference, distance);
          node = right ? node->mRight.get() : node->mLeft.get();
        }
      }
      if (reference == nullptr) continue;
      Match match;
      match.mQuery = query;
      match.mReferences.push_back(reference);
      match.mQueryObject = query->firstObject();
      match.mReferenceObjects.push_back(reference->firstObject());
      match.mDistance = distance;
      out.push_back(std::move(match));
    }
  }

  static constexpr std::size_t kMinQueriesPerThread = 512;

  uint64 mSize = 0;
  uint64 mNumberOfIdentifiersAdded = 0;
  uint64 mNumberSubmitted = 0;
  std::unique_ptr<Node> mRoot;
  MatchableVector mMatchables;
  MatchableVector mPendingMatchables;
  std::set<uint64> mImageIdentifiers;
};

using BinaryTree256 = BinaryTree<BinaryNode256>;

}  // namespace srrg_hbst
