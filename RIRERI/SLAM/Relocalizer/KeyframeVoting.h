#pragma once

#include <cstddef>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Feature/BinaryDescriptor.h"
#include "OKAVision/Feature/BinarySearchTree/BinarySearchTree.h"

namespace RIRERI {
namespace SLAM {

// How strongly the descriptors of a frame point at one keyframe of the keyframe tree.
struct KeyframeVote {
  OKAVision::uint64 mVotes = 0;
  double mScore = 0.0;  // votes / number of query descriptors
  OKAVision::uint64 mKeyframeID = 0;  // the keyframe's mID (the tree's image identifier)
};

// One vote record per keyframe registered in `tree` (its image identifiers, ascending), votes
// counted as follows: each query descriptor descends to its leaf and gives one vote to every
// keyframe that has a record there closer than `maxDistance` (Hamming distance strictly below),
// each keyframe at most once per query. With `sort`, records are ordered by score, highest first;
// equal scores keep ascending keyframe ids. An empty tree (no root) gives zero votes everywhere.
// Only reads the tree: the caller holds the lock that guards it.
std::vector<KeyframeVote> voteByObject(const OKAVision::BinaryTree& tree,
                                       const std::vector<OKAVision::BinaryDescriptor>& queries,
                                       bool sort, OKAVision::uint64 maxDistance);

}  // namespace SLAM
}  // namespace RIRERI
