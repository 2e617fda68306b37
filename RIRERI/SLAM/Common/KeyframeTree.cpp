/*
 * Feeds one keyframe's descriptors into the shared descriptor tree. Each descriptor becomes a pool
 * record, numbered from 0 across all keypoints, and the keyframe's matchables entry maps each
 * number back to its keypoint.
 */
#include "RIRERI/SLAM/Common/KeyframeTree.h"

#include <vector>

namespace RIRERI {
namespace SLAM {

namespace {
// Split mode of the tree update after a keyframe is added.
constexpr int kInsertionMode = 1;
}  // namespace

void insertKeyframeToTree(std::unique_ptr<OKAVision::BinaryTree>& tree,
                          KeyframeMatchables& matchables, OKAVision::BinaryMatchablePool& pool,
                          const Keyframe& keyframe) {
  // Checked before operator[] below, which creates the entry even when the keyframe has no
  // descriptors, so any later call for that id stops here.
  if (matchables.count(keyframe.mID) != 0) return;
  auto& entry = matchables[keyframe.mID];
  const auto image = static_cast<OKAVision::uint64>(keyframe.mID.mID);
  std::vector<OKAVision::BinaryMatchable*> records;
  OKAVision::uint64 h = 0;
  for (std::size_t i = 0; i < keyframe.mKeypoints.size(); ++i) {
    for (const OKAVision::BinaryDescriptor& descriptor : keyframe.mKeypoints[i].mDescriptors) {
      records.push_back(pool.acquire(h, descriptor, image));
      // Example: keypoints with 2 and 1 descriptors give records 0 and 1 for keypoint 0, and
      // record 2 for keypoint 1.
      entry[h] = i;
      ++h;
    }
  }
  if (tree == nullptr) tree = std::make_unique<OKAVision::BinaryTree>();
  if (!records.empty()) {
    tree->addImageIdentifier(image);
    tree->addPending(records);
  }
  tree->train(kInsertionMode);
}

}  // namespace SLAM
}  // namespace RIRERI
