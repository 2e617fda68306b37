/*
 * Scores how strongly a set of query descriptors points at each keyframe registered in a binary
 * search tree. It pre-allocates one vote record per image identifier and uses a lookup from
 * identifier to slot. Each descriptor descends to a single leaf and counts the distinct keyframes
 * with a close record there. Scores are then normalised by the query count, and the records are
 * optionally sorted.
 */
#include "RIRERI/SLAM/Relocalizer/KeyframeVoting.h"

#include <algorithm>
#include <unordered_map>

namespace RIRERI {
namespace SLAM {

std::vector<KeyframeVote> voteByObject(const OKAVision::BinaryTree& tree,
                                       const std::vector<OKAVision::BinaryDescriptor>& queries,
                                       bool sort, OKAVision::uint64 maxDistance) {
  std::vector<KeyframeVote> votes;
  std::unordered_map<OKAVision::uint64, std::size_t> slot;
  for (const OKAVision::uint64 identifier : tree.imageIdentifiers()) {
    // Maps each identifier to its record index, so leaf records can be counted in constant time.
    slot[identifier] = votes.size();
    KeyframeVote vote;
    vote.mKeyframeID = identifier;
    votes.push_back(vote);
  }
  if (tree.root() != nullptr) {
    std::vector<std::size_t> votedFor;
    for (const OKAVision::BinaryDescriptor& descriptor : queries) {
      const OKAVision::BinaryMatchable query(srrg_hbst::ToMatchableDescriptor(descriptor), 0);
      const auto* leaf = tree.root()->leafFor(query);
      votedFor.clear();
      for (const OKAVision::BinaryMatchable* record : leaf->mMatchables) {
        // Records at or beyond maxDistance are ignored, so a maxDistance of 0 gives no votes.
        if (record == nullptr || query.distance(*record) >= maxDistance) continue;
        const auto found = slot.find(record->mImageIdentifier);
        if (found == slot.end()) continue;
        // votedFor holds the slots this descriptor has already voted for. Several close records of
        // one keyframe in the leaf still give only one vote.
        if (std::find(votedFor.begin(), votedFor.end(), found->second) != votedFor.end()) continue;
        votedFor.push_back(found->second);
        ++votes[found->second].mVotes;
      }
    }
  }
  // Without queries the scores stay 0, which avoids a division by zero.
  if (!queries.empty()) {
    for (KeyframeVote& vote : votes) {
      // For example, 3 votes from 12 query descriptors give a score of 0.25.
      vote.mScore = static_cast<double>(vote.mVotes) / static_cast<double>(queries.size());
    }
  }
  if (sort) {
    // A stable sort keeps the tree's identifier order among equal scores.
    std::stable_sort(votes.begin(), votes.end(), [](const KeyframeVote& a, const KeyframeVote& b) {
      return a.mScore > b.mScore;
    });
  }
  return votes;
}

}  // namespace SLAM
}  // namespace RIRERI
