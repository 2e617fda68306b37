#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "OKAVision/Feature/BinarySearchTree/types/binary_matchable.h"

namespace OKAVision {

// Pooled storage for tree matchables, so that making per-frame query matchables does not
// allocate a record each. Records live in blocks (16384 at first, 32768 per growth) whose
// addresses never move; acquire takes the most recently released record first.
//
// The pool owns every record: destroying it destroys all of them, handed out or free, so every
// matchable taken from a pool (and every tree that refers to one) must be done with before the
// pool goes. Not safe for concurrent use.
class BinaryMatchablePool {
 public:
  using Matchable = srrg_hbst::BinaryMatchable256;

  static constexpr std::size_t kFirstBlockSize = 16384;
  static constexpr std::size_t kGrowthBlockSize = 32768;

  BinaryMatchablePool();
  BinaryMatchablePool(const BinaryMatchablePool&) = delete;
  BinaryMatchablePool& operator=(const BinaryMatchablePool&) = delete;

  // A record holding `descriptor`, objects {imageIdentifier -> object}, one object, the image
  // identifier and the object; owned by the pool, valid until released or the pool is destroyed.
  Matchable* acquire(uint64 object, const Matchable::Descriptor& descriptor,
                     uint64 imageIdentifier = 0);
  Matchable* acquire(uint64 object, const BinaryDescriptor& descriptor,
                     uint64 imageIdentifier = 0);

  // A query record: as acquire with image identifier 0, but with no objects map (its first
  // object is then `object` all the same), so that no map node is allocated per query.
  Matchable* acquireQuery(uint64 object, const BinaryDescriptor& descriptor);

  // Returns a record taken from this pool; null is ignored. Releasing a record twice, or one of
  // another pool, is a caller error.
  void release(Matchable* matchable);

  std::size_t numberHandedOut() const { return mHandedOut; }
  std::size_t capacity() const { return mTotal; }
  std::size_t numberOfBlocks() const { return mBlocks.size(); }

 private:
  void grow(std::size_t count);

  std::vector<std::unique_ptr<Matchable[]>> mBlocks;
  std::deque<Matchable*> mFree;
  std::size_t mHandedOut = 0;
  std::size_t mTotal = 0;
};

}  // namespace OKAVision
