#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "OKAVision/Feature/BinaryDescriptor.h"
#include "OKAVision/Feature/BinarySearchTree/BinaryMatchablePool.h"
#include "OKAVision/Feature/BinarySearchTree/types/binary_tree.h"

namespace OKAVision {

using BinaryTree = srrg_hbst::BinaryTree256;
using BinaryMatchable = srrg_hbst::BinaryMatchable256;
// One match: query, matched stored matchable, their objects (the reference object is the
// stored descriptor's running id, see BinarySearchTree::origin) and the Hamming distance.
using DescriptorMatch = BinaryTree::Match;

// The descriptor tree of a set of known views: descriptors are added per object, trained once
// and then matched per frame.
//
// States: empty -> descriptors added (add) -> trained (train; later adds need another train).
// add holds the mutex; train, makeMatchables, match and releaseMatchables take no lock and must
// not run concurrently with each other or with add. The wrapper owns every matchable it makes
// (through its pool); query matchables are valid until released or the wrapper is destroyed.
class BinarySearchTree {
 public:
  struct Origin {
    int32 objectId = 0;
    int32 index = 0;
  };

  BinarySearchTree() = default;
  BinarySearchTree(const BinarySearchTree&) = delete;
  BinarySearchTree& operator=(const BinarySearchTree&) = delete;

  // Stores the descriptors for `objectId`: descriptor k gets the next running id and the origin
  // (objectId, k). They enter the tree at the next train. False for an empty list (no change).
  bool add(const std::vector<BinaryDescriptor>& descriptors, int32 objectId);

  // Integrates every descriptor added since the last training with split mode `mode` (0 to 3;
  // 0 leaves them pending for a later training). False, changing nothing, when nothing was ever
  // added or the mode is outside 0..3. Descriptors already integrated are not added again.
  bool train(int32 mode);

  // Replaces `queries` by one pooled matchable per descriptor (descriptor k gets object k).
  // False for an empty list, `queries` untouched. Release them with releaseMatchables.
  bool makeMatchables(const std::vector<BinaryDescriptor>& descriptors,
                      std::vector<BinaryMatchable*>& queries);

  // Sets how many trees over the same descriptors matchClosest and matchClosestInObject search
  // and the leaf size of the further ones (BinaryTree::setSearchTrees; a count of 0 counts as
  // 1): the whole tree and each object tree get `count` - 1 further ones at their next training.
  void setSearchTrees(uint32 count,
                      uint64 furtherLeafSize = srrg_hbst::BinaryTreeLimits::kMaximumLeafSize) {
    mSearchTrees = count;
    mFurtherLeafSize = furtherLeafSize;
    mTree.setSearchTrees(count, furtherLeafSize);
  }
  // As setSearchTrees, for the object trees alone (from their next trainObjectTrees).
  void setObjectSearchTrees(
      uint32 count, uint64 furtherLeafSize = srrg_hbst::BinaryTreeLimits::kMaximumLeafSize) {
    mSearchTrees = count;
    mFurtherLeafSize = furtherLeafSize;
  }

  // Clears `matches` and appends at most one match per query, in query order: the first stored
  // descriptor of the query's leaf with a distance strictly below `maximumDistance`. Runs on
  // up to `threads` threads (0 counts as 1). False for an empty query list (`matches` untouched).
  bool match(const std::vector<BinaryMatchable*>& queries, std::vector<DescriptorMatch>& matches,
             int32 maximumDistance, uint8 threads) const;

  // As match, but each query's match is the closest stored descriptor below `maximumDistance`
  // in its own leaf of each search tree (setSearchTrees) and in `alternateBranches` neighbouring
  // leaves of the first (BinaryTree::matchClosest);
  // with `weakBits` (one mask per query, in query order; ignored when the count differs) the
  // further leaves are the cheapest to reach across split bits taken against the query's,
  // a bit its mask marks costing half of another (BinaryTree::matchClosest).
  bool matchClosest(const std::vector<BinaryMatchable*>& queries,
                    std::vector<DescriptorMatch>& matches, int32 maximumDistance, uint8 threads,
                    uint32 alternateBranches,
                    const std::vector<PackedDescriptor>* weakBits = nullptr) const;

  // Builds one further tree per object over that object's descriptors added so far (split mode
  // `mode`, 1 to 3), holding the same records as the whole tree: matchClosestInObject then
  // searches one object's descriptors as a tree of that object alone would, where the whole tree,
  // many levels deeper, leads a query astray more often. Replaces earlier object trees. False,
  // nothing built, when nothing was added or the mode is outside 1..3.
  bool trainObjectTrees(int32 mode);
  bool hasObjectTrees() const { return !mObjectTrees.empty(); }

  // As matchClosest, over the descriptors of `objectId` only (reference objects are the running
  // ids, as there). False, `matches` untouched, for an empty query list or an object without a
  // tree of its own (none trained, or nothing added for it).
  bool matchClosestInObject(int32 objectId, const std::vector<BinaryMatchable*>& queries,
                            std::vector<DescriptorMatch>& matches, int32 maximumDistance,
                            uint8 threads, uint32 alternateBranches,
                            const std::vector<PackedDescriptor>* weakBits = nullptr) const;

  // Returns query matchables made by makeMatchables to the pool; `queries` is not changed, its
  // pointers must not be used afterwards.
  void releaseMatchables(const std::vector<BinaryMatchable*>& queries);

  // Object id and index within its add call of the descriptor with running id `id`; null when
  // no such descriptor was added.
  const Origin* origin(uint64 id) const {
    return id < mOrigins.size() ? &mOrigins[static_cast<std::size_t>(id)] : nullptr;
  }
  uint64 numberAdded() const { return mRunningId; }
  const BinaryTree& tree() const { return mTree; }
  const BinaryMatchablePool& pool() const { return mPool; }

 private:
  // Declared first so that it is destroyed last: the tree, the table and the queries refer to
  // its records.
  BinaryMatchablePool mPool;
  std::mutex mMutex;  // held by add; no other lock is taken with it
  BinaryTree mTree;
  std::vector<BinaryMatchable*> mTable;  // by running id; records owned by mPool
  uint64 mRunningId = 0;
  uint64 mNumberTrained = 0;  // leading table entries already handed to the tree
  uint32 mSearchTrees = 1;    // of the whole tree and of each object tree
  uint64 mFurtherLeafSize = srrg_hbst::BinaryTreeLimits::kMaximumLeafSize;  // of both
  std::vector<Origin> mOrigins;
  // Per object id: its own tree over records of mTable (trainObjectTrees).
  std::unordered_map<int32, std::unique_ptr<BinaryTree>> mObjectTrees;
};

}  // namespace OKAVision
