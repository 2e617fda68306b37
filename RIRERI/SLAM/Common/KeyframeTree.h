#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>

#include "OKAVision/Feature/BinarySearchTree/BinarySearchTree.h"
#include "RIRERI/SLAM/Common/Keyframe.h"
#include "RIRERI/SLAM/Common/Map.h"

namespace RIRERI {
namespace SLAM {

// For each keyframe in the keyframe tree: tree-record index -> index of the keypoint (in
// Keyframe::mKeypoints) the record's descriptor came from.
using KeyframeMatchables = IDMap<std::unordered_map<OKAVision::uint64, std::size_t>>;

// Adds the descriptors of `keyframe` to the keyframe descriptor tree, once per keyframe id: one
// record from `pool` per descriptor of each keypoint in order (record h holds object h and image
// identifier keyframe.mID.mID; matchables[id][h] = keypoint index), registers the keyframe among
// the tree's image identifiers when it has descriptors, and integrates the new records (split
// mode 1). Creates the tree when `tree` is null. A keyframe already in `matchables` changes
// nothing. The caller holds the frame state's mMapMutex (or runs before any SLAM worker starts);
// the pool must outlive the tree.
void insertKeyframeToTree(std::unique_ptr<OKAVision::BinaryTree>& tree,
                          KeyframeMatchables& matchables, OKAVision::BinaryMatchablePool& pool,
                          const Keyframe& keyframe);

}  // namespace SLAM
}  // namespace RIRERI
