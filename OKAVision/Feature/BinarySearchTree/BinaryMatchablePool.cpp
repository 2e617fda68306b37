/*
 * Hands out matchable records from fixed blocks and takes them back, keeping every free record's
 * address in one deque. grow adds a block and queues its records at the back of the deque. acquire
 * and acquireQuery take from the front, and release puts a record back at the front, so the record
 * released last is reused first. mHandedOut counts the records out, and mTotal counts every record
 * in every block.
 */
#include "OKAVision/Feature/BinarySearchTree/BinaryMatchablePool.h"

namespace OKAVision {

BinaryMatchablePool::BinaryMatchablePool() { grow(kFirstBlockSize); }

void BinaryMatchablePool::grow(std::size_t count) {
  // Each block is a separate heap array behind a unique_ptr, so growing mBlocks moves only the
  // pointers and never the records.
  mBlocks.push_back(std::make_unique<Matchable[]>(count));
  Matchable* block = mBlocks.back().get();
  // Fresh records go behind any released ones, so released records are reused before a new block's
  // records.
  for (std::size_t i = 0; i < count; ++i) mFree.push_back(block + i);
  mTotal += count;
}

BinaryMatchablePool::Matchable* BinaryMatchablePool::acquire(
    uint64 object, const Matchable::Descriptor& descriptor, uint64 imageIdentifier) {
  // Grows only when no record is free, by 32768 records.
  if (mFree.empty()) grow(kGrowthBlockSize);
  Matchable* record = mFree.front();
  mFree.pop_front();
  record->mDescriptor = descriptor;
  // Drops objects left from the record's earlier use, so it holds exactly the one entry added
  // next.
  record->mObjects.clear();
  record->mObjects.emplace(imageIdentifier, object);
  record->mNumberOfObjects = 1;
  record->mImageIdentifier = imageIdentifier;
  record->mObject = object;
  ++mHandedOut;
  return record;
}

BinaryMatchablePool::Matchable* BinaryMatchablePool::acquire(uint64 object,
                                                             const BinaryDescriptor& descriptor,
                                                             uint64 imageIdentifier) {
  return acquire(object, srrg_hbst::ToMatchableDescriptor(descriptor), imageIdentifier);
}

BinaryMatchablePool::Matchable* BinaryMatchablePool::acquireQuery(
    uint64 object, const BinaryDescriptor& descriptor) {
  if (mFree.empty()) grow(kGrowthBlockSize);
  Matchable* record = mFree.front();
  mFree.pop_front();
  record->mDescriptor = srrg_hbst::ToMatchableDescriptor(descriptor);
  // No map entry here, so a query costs no map node.
  record->mObjects.clear();
  record->mNumberOfObjects = 1;
  record->mImageIdentifier = 0;
  record->mObject = object;
  ++mHandedOut;
  return record;
}

void BinaryMatchablePool::release(Matchable* matchable) {
  if (matchable == nullptr) return;
  matchable->mObjects.clear();
  mFree.push_front(matchable);
  // The count stops at zero rather than wrapping.
  if (mHandedOut > 0) --mHandedOut;
}

}  // namespace OKAVision
