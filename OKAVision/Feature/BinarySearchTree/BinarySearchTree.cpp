/*
 * Keeps the stored descriptors as pooled records in mTable, indexed by running id, with mOrigins
 * parallel to it. train hands the tree only the records added since the last training.
 * makeMatchables borrows query records from the same pool. match, matchClosest and
 * matchClosestInObject pass those records to the whole tree or to one object's tree.
 * trainObjectTrees regroups the stored records by object into further trees that share the same
 * records. Queries should be returned with releaseMatchables once their matches are read.
 */
#include "OKAVision/Feature/BinarySearchTree/BinarySearchTree.h"

#include "OKAVision/Common/Profiler.h"

namespace OKAVision {

bool BinarySearchTree::add(const std::vector<BinaryDescriptor>& descriptors, int32 objectId) {
  if (descriptors.empty()) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  // Both vectors grow together, so entry id of mTable and of mOrigins describe the same
  // descriptor.
  mTable.reserve(mTable.size() + descriptors.size());
  mOrigins.reserve(mOrigins.size() + descriptors.size());
  for (std::size_t k = 0; k < descriptors.size(); ++k) {
    // Every stored record gets image identifier 0.
    mTable.push_back(mPool.acquire(mRunningId, descriptors[k], 0));
    mOrigins.push_back({objectId, static_cast<int32>(k)});
    ++mRunningId;
  }
  return true;
}

bool BinarySearchTree::train(int32 mode) {
  OKA_PROFILE_BLOCK("OKAVision::BinarySearchTree::train");
  if (mTable.empty() || !srrg_hbst::IsValidSplittingStrategy(mode)) return false;
  mTree.addImageIdentifier(mTable.front()->mImageIdentifier);
  // Only the tail past mNumberTrained is handed over. For example, with 100 trained and 150
  // stored, entries 100..149 go to the tree and mNumberTrained becomes 150.
  if (mNumberTrained < mTable.size()) {
    mTree.addPending(std::vector<BinaryMatchable*>(
        mTable.begin() + static_cast<std::ptrdiff_t>(mNumberTrained), mTable.end()));
    mNumberTrained = mTable.size();
  }
  return mTree.train(mode);
}

bool BinarySearchTree::makeMatchables(const std::vector<BinaryDescriptor>& descriptors,
                                      std::vector<BinaryMatchable*>& queries) {
  if (descriptors.empty()) return false;
  queries.clear();
  queries.reserve(descriptors.size());
  for (std::size_t k = 0; k < descriptors.size(); ++k) {
    // The query's object is its index k in `descriptors`, so a match leads back to the query
    // descriptor.
    queries.push_back(mPool.acquireQuery(static_cast<uint64>(k), descriptors[k]));
  }
  return true;
}

bool BinarySearchTree::match(const std::vector<BinaryMatchable*>& queries,
                             std::vector<DescriptorMatch>& matches, int32 maximumDistance,
                             uint8 threads) const {
  if (queries.empty()) return false;
  OKA_PROFILE_BLOCK("OKAVision::BinarySearchTree::match");
  // A thread count of 0 is passed as 1.
  mTree.matchLazy(queries, matches, static_cast<double>(maximumDistance),
                  threads == 0 ? 1u : static_cast<uint32>(threads));
  return true;
}

bool BinarySearchTree::matchClosest(const std::vector<BinaryMatchable*>& queries,
                                    std::vector<DescriptorMatch>& matches, int32 maximumDistance,
                                    uint8 threads, uint32 alternateBranches,
                                    const std::vector<PackedDescriptor>* weakBits) const {
  if (queries.empty()) return false;
  OKA_PROFILE_BLOCK("OKAVision::BinarySearchTree::match");
  mTree.matchClosest(queries, matches, static_cast<double>(maximumDistance),
                     threads == 0 ? 1u : static_cast<uint32>(threads), alternateBranches,
                     weakBits);
  return true;
}

bool BinarySearchTree::trainObjectTrees(int32 mode) {
  OKA_PROFILE_BLOCK("OKAVision::BinarySearchTree::trainObjectTrees");
  // Mode 0 is refused here, unlike train.
  if (mTable.empty() || mode < srrg_hbst::kSplitEven || mode > srrg_hbst::kSplitRandomUniform) {
    return false;
  }
  // Within each object, records keep running-id order, since mTable is walked in that order.
  std::unordered_map<int32, std::vector<BinaryMatchable*>> byObject;
  for (std::size_t id = 0; id < mTable.size(); ++id) {
    byObject[mOrigins[id].objectId].push_back(mTable[id]);
  }
  // Only the trees are dropped; the records they held stay in mTable and the pool.
  mObjectTrees.clear();
  for (auto& [objectId, records] : byObject) {
    auto tree = std::make_unique<BinaryTree>();
    // Uses the count and leaf size from the last setSearchTrees or setObjectSearchTrees call.
    tree->setSearchTrees(mSearchTrees, mFurtherLeafSize);
    tree->addPending(records);
    tree->train(mode);
    mObjectTrees.emplace(objectId, std::move(tree));
  }
  return true;
}

bool BinarySearchTree::matchClosestInObject(int32 objectId,
                                            const std::vector<BinaryMatchable*>& queries,
                                            std::vector<DescriptorMatch>& matches,
                                            int32 maximumDistance, uint8 threads,
                                            uint32 alternateBranches,
                                            const std::vector<PackedDescriptor>* weakBits) const {
  const auto tree = mObjectTrees.find(objectId);
  // An object id without its own tree gives false, just as an empty query list does.
  if (queries.empty() || tree == mObjectTrees.end()) return false;
  OKA_PROFILE_BLOCK("OKAVision::BinarySearchTree::match");
  tree->second->matchClosest(queries, matches, static_cast<double>(maximumDistance),
                             threads == 0 ? 1u : static_cast<uint32>(threads), alternateBranches,
                             weakBits);
  return true;
}

void BinarySearchTree::releaseMatchables(const std::vector<BinaryMatchable*>& queries) {
  // A null pointer in `queries` is skipped by the pool.
  for (BinaryMatchable* query : queries) mPool.release(query);
}

}  // namespace OKAVision
