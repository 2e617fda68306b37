#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "OKAVision/Feature/BinarySearchTree/LeafScan.h"
#include "OKAVision/Feature/BinarySearchTree/types/binary_matchable.h"

namespace srrg_hbst {

// Leaf spawning (split) modes of BinaryNode::spawnLeafs and BinaryTree::train.
enum SplittingStrategy : int {
  kDoNothing = 0,        // training leaves everything pending
  kSplitEven = 1,        // first bit closest to a 50/50 split
  kSplitUneven = 2,      // first bit farthest from 50/50 (among those within the limit)
  kSplitRandomUniform = 3,  // a uniformly drawn available bit
  // Not a training mode (IsValidSplittingStrategy refuses it): the further search trees of a
  // BinaryTree, each node splitting by a bit drawn from those within the partitioning limit,
  // the draw fixed by the node's seed and matchables (the same set always splits alike).
  kSplitSeededEven = 4
};

inline bool IsValidSplittingStrategy(int mode) { return mode >= 0 && mode <= 3; }

// Constants shared by every tree.
struct BinaryTreeLimits {
  static constexpr uint64 kMaximumLeafSize = 100;     // a node below this many never splits
  static constexpr double kMaximumPartitioning = 0.1; // split only when |0.5 - ones/n| < this
  static constexpr uint32 kMaximumDepth = 256;        // a node this deep never splits
};

// The one random engine of the random split mode, shared by all trees (default seed 5489 at
// load). Used without a lock: trees are trained by one thread at a time.
inline std::mt19937& SharedRandomEngine() {
  static std::mt19937 engine;  // default-seeded with 5489
  return engine;
}

// One node of a BinaryTree. A leaf holds matchable references (not owned); an inner node owns
// two children and splits by one descriptor bit (0 -> left, 1 -> right).
template <typename MatchableType_, typename Real_ = double>
class BinaryNode {
 public:
  using Matchable = MatchableType_;
  using Real = Real_;
  using Node = BinaryNode<Matchable, Real>;
  using MatchableVector = std::vector<Matchable*>;
  using Mask = typename Matchable::Descriptor;
  static constexpr uint32 kNoBit = ~uint32{0};

  // Builds a node over `matchables` (not owned) and runs the split test with `mode`, so a whole
  // subtree is built depth first, right child first. `parent` is not owned (null for the root).
  // `seed` chooses the split bits of mode kSplitSeededEven and a node holding fewer than
  // `maximumLeafSize` matchables (at least 2) never splits; children inherit both.
  BinaryNode(Node* parent, uint64 depth, const MatchableVector& matchables, const Mask& bitMask,
             int mode, uint64 seed = 0,
             uint64 maximumLeafSize = BinaryTreeLimits::kMaximumLeafSize)
      : mParent(parent),
        mDepth(depth),
        mNumberOfMatchables(matchables.size()),
        mMatchables(matchables),
        mBitMask(bitMask),
        mSeed(seed),
        mMaximumLeafSize(std::max<uint64>(maximumLeafSize, 2)) {
    spawnLeafs(mode);
  }
  // A root over every bit.
  BinaryNode(const MatchableVector& matchables, int mode, uint64 seed = 0,
             uint64 maximumLeafSize = BinaryTreeLimits::kMaximumLeafSize)
      : BinaryNode(nullptr, 0, matchables, FullMask(), mode, seed, maximumLeafSize) {}
  virtual ~BinaryNode() = default;
  BinaryNode(const BinaryNode&) = delete;
  BinaryNode& operator=(const BinaryNode&) = delete;

  static Mask FullMask() {
    Mask mask;
    for (auto& word : mask) word = ~uint64{0};
    return mask;
  }

  // Split test: when this leaf holds at least mMaximumLeafSize (by default 100) matchables, is shallower than 256 and some
  // available bit splits them within the mPartitioning limit, moves them into two new children
  // and returns true. Modes 1 (even), 2 (uneven), 3 (random) and 4 (seeded even); any other
  // mode never splits (returns false). A node that stays a leaf refreshes its scan layout and first objects.
  virtual bool spawnLeafs(int mode) {
    const bool split = trySplit(mode);
    if (!split) packDescriptors();
    return split;
  }

  // The leaf's descriptors in matchable order, copied into the scan layout (LeafScan.h) so that
  // a search streams one contiguous run instead of reading every matchable's record. Empty for
  // an inner node.
  const std::vector<uint64>& scanLayout() const { return mScanLayout; }
  // The first object (Matchable::firstObject) of each of the leaf's matchables, in matchable
  // order, taken with the scan layout: a match reads it here instead of in the matchable's
  // object table. Empty for an inner node.
  const std::vector<typename Matchable::ObjectType>& firstObjects() const { return mFirstObjects; }

  // The leaf that a descriptor reaches from this node.
  const Node* leafFor(const Matchable& query) const {
    const Node* node = this;
    while (node->mHasLeafs) {
      node = query.bit(node->mSplitBit) ? node->mRight.get() : node->mLeft.get();
    }
    return node;
  }
  Node* leafFor(const Matchable& query) {
    return const_cast<Node*>(static_cast<const Node*>(this)->leafFor(query));
  }

  std::unique_ptr<Node> mLeft;
  std::unique_ptr<Node> mRight;
  Node* mParent = nullptr;
  uint64 mDepth = 0;
  uint64 mNumberOfMatchables = 0;
  uint64 mCurrentNumberOfMatchables = 0;
  MatchableVector mMatchables;
  uint32 mSplitBit = kNoBit;
  uint64 mNumberOfOnes = 0;
  bool mHasLeafs = false;
  Real mPartitioning = 1.0;
  Mask mBitMask{};
  uint64 mSeed = 0;  // split-bit draw of mode kSplitSeededEven
  uint64 mMaximumLeafSize = BinaryTreeLimits::kMaximumLeafSize;  // fewer never split

 private:
  // A well-mixed 64-bit value of `value` (the finaliser of SplitMix64).
  static uint64 MixBits(uint64 value) {
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9ull;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebull;
    return value ^ (value >> 31);
  }

  void packDescriptors() {
    mScanLayout.clear();
    mFirstObjects.clear();
    if (mHasLeafs) return;
    OKAVision::BuildScanLayout<Matchable::kWords>(
        mMatchables.size(),
        [&](std::size_t i) -> const Mask& { return mMatchables[i]->mDescriptor; }, mScanLayout);
    mFirstObjects.reserve(mMatchables.size());
    for (const Matchable* m : mMatchables) mFirstObjects.push_back(m->firstObject());
  }

  bool trySplit(int mode) {
    mCurrentNumberOfMatchables = mMatchables.size();
    if (mHasLeafs || mDepth >= BinaryTreeLimits::kMaximumDepth ||
        mCurrentNumberOfMatchables < mMaximumLeafSize) {
      return false;
    }
    if (mode != kSplitEven && mode != kSplitUneven && mode != kSplitRandomUniform &&
        mode != kSplitSeededEven) {
      return false;
    }

    std::vector<uint64> ones(Matchable::kBits, 0);
    for (const Matchable* m : mMatchables) {
      for (uint32 w = 0; w < Matchable::kWords; ++w) {
        uint64 bits = m->mDescriptor[w] & mBitMask[w];
        while (bits != 0) {
          ones[w * 64 + static_cast<uint32>(__builtin_ctzll(bits))] += 1;
          bits &= bits - 1;
        }
      }
    }
    const Real n = static_cast<Real>(mCurrentNumberOfMatchables);
    auto balance = [&](uint32 i) {
      return std::fabs(Real(0.5) - static_cast<Real>(ones[i]) / n);
    };
    auto available = [&](uint32 i) { return ((mBitMask[i >> 6] >> (i & 63)) & 1u) != 0; };

    uint32 chosen = kNoBit;
    uint64 chosenOnes = 0;
    Real chosenPartitioning = 0;
    if (mode == kSplitEven || mode == kSplitUneven) {
      const bool even = mode == kSplitEven;
      chosenPartitioning = even ? Real(BinaryTreeLimits::kMaximumPartitioning) : Real(0);
      for (uint32 i = 0; i < Matchable::kBits; ++i) {
        if (!available(i)) continue;
        const Real p = balance(i);
        if (even ? p < chosenPartitioning : p > chosenPartitioning) {
          chosen = i;
          chosenOnes = ones[i];
          chosenPartitioning = p;
          if (p == (even ? Real(0) : Real(0.5))) break;
        }
      }
    } else if (mode == kSplitSeededEven) {
      // One of the bits within the limit, drawn from the tree's seed value, the count and the
      // first and last descriptors: the draw does not depend on the order nodes are built in.
      std::vector<uint32> candidates;
      for (uint32 i = 0; i < Matchable::kBits; ++i) {
        if (available(i) && balance(i) < Real(BinaryTreeLimits::kMaximumPartitioning)) {
          candidates.push_back(i);
        }
      }
      if (!candidates.empty()) {
        uint64 draw = MixBits(mSeed ^ MixBits(mCurrentNumberOfMatchables + mDepth * 0x9e37u));
        draw = MixBits(draw ^ mMatchables.front()->mDescriptor[0]);
        draw = MixBits(draw ^ mMatchables.back()->mDescriptor[Matchable::kWords - 1]);
        chosen = candidates[static_cast<std::size_t>(draw % candidates.size())];
        chosenOnes = ones[chosen];
        chosenPartitioning = balance(chosen);
      }
    } else {
      std::vector<uint32> candidates;
      for (uint32 i = 0; i < Matchable::kBits; ++i) {
        if (available(i)) candidates.push_back(i);
      }
      if (!candidates.empty()) {
        std::uniform_int_distribution<std::size_t> draw(0, candidates.size() - 1);
        chosen = candidates[draw(SharedRandomEngine())];
        chosenOnes = ones[chosen];
        chosenPartitioning = balance(chosen);
      }
    }
    if (chosen == kNoBit || !(chosenPartitioning < Real(BinaryTreeLimits::kMaximumPartitioning))) {
      return false;
    }
    mSplitBit = chosen;
    mNumberOfOnes = chosenOnes;
    mPartitioning = chosenPartitioning;

    Mask childMask = mBitMask;
    childMask[chosen >> 6] &= ~(uint64{1} << (chosen & 63));
    MatchableVector onMatchables;
    MatchableVector offMatchables;
    for (Matchable* m : mMatchables) {
      (m->bit(chosen) ? onMatchables : offMatchables).push_back(m);
    }
    mHasLeafs = true;
    mMatchables.clear();
    mMatchables.shrink_to_fit();
    mCurrentNumberOfMatchables = 0;
    mScanLayout.clear();
    mScanLayout.shrink_to_fit();
    mFirstObjects.clear();
    mFirstObjects.shrink_to_fit();
    mRight = std::make_unique<Node>(this, mDepth + 1, onMatchables, childMask, mode, mSeed,
                                    mMaximumLeafSize);
    mLeft = std::make_unique<Node>(this, mDepth + 1, offMatchables, childMask, mode, mSeed,
                                   mMaximumLeafSize);
    return true;
  }

  std::vector<uint64> mScanLayout;
  std::vector<typename Matchable::ObjectType> mFirstObjects;
};

using BinaryNode256 = BinaryNode<BinaryMatchable256, double>;

}  // namespace srrg_hbst
