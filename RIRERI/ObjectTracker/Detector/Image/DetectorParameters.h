#pragma once

#include <array>
#include <filesystem>

#include "OKAVision/Common/Types.h"

namespace RIRERI {

// Settings of the image-target detector. The first block is what the detector node copies
// from the configuration; the fixed block has no configuration key.
struct DetectorParameters {
  bool mWriteImageEnabled = false;            // a debug image per detection in mDebugOutputPath
  bool mGuidedMatchingEnabled = false;        // stored only
  OKAVision::int32 mDescriptorMinDist = 65;   // tree matches need a Hamming distance below this
  double mHomographyErrThreshold = 4.0;       // RANSAC inlier threshold in pixels (divided by fx)
  OKAVision::int64 mHomographyMinIter = 500;  // RANSAC minimum iterations (single run)
  OKAVision::int64 mMinInlierForGoodDetect = 15;  // least corners, matches and (exceeded) inliers
  OKAVision::int32 mHomographyMethod = 1;         // estimator method; only 0 and 1 are taken
  bool mHomographyNormalizationEnabled = false;
  OKAVision::int64 mFastExpectedRawCorners = 2500;         // corner budget
  std::array<OKAVision::int32, 2> mFastGridBinSize{2, 2};  // grid columns, rows
  OKAVision::uint8 mMinDistanceBetweenCorners = 2;
  std::filesystem::path mDebugOutputPath;

  // Fixed values.
  OKAVision::uint8 mMaxTargetsPerFrame = 100;  // names considered per frame
  bool mUseSamplePools = true;                 // RANSAC over sample pools
  OKAVision::int32 mMaskSize = 11;             // side of the square masked per tracked point
  OKAVision::int32 mRankingMinMatches = 15;    // a target needs more tree matches than this
  OKAVision::int32 mLastRank = 6;              // ranks 0 .. mLastRank are tried
  // Tree search: a corner's match is the closest stored descriptor below the distance limit in
  // its own leaf of each of mSearchTrees trees over the target descriptors (the first split by
  // the most even bits into leaves below 100, the others by bits drawn among the even ones into
  // leaves below mSearchTreeLeafSize) while they hold at most mSearchTreesMaxDescriptors
  // descriptors; a larger set is one tree, searched in the corner's leaf and mAlternateBranches
  // further leaves. A true match that one tree loses across a split bit that noise turned
  // usually lies in the corner's leaf of another, so several trees find the closest stored
  // descriptor far more often than further leaves of one tree (DescriptorTreeRecallTest bounds
  // how often on webcam frames of a photograph). The trees are searched leaf by leaf for all
  // corners at once, each leaf scanned while it is in the cache.
  // Fewer, larger leaves are cheaper per stored descriptor read: a leaf is one contiguous scan,
  // while each further leaf costs a descent and a fetch from another part of memory.
  OKAVision::uint32 mSearchTrees = 4;
  OKAVision::uint64 mSearchTreeLeafSize = 200;
  OKAVision::uint64 mSearchTreesMaxDescriptors = 12000;
  OKAVision::uint32 mAlternateBranches = 2;
  // The further leaves are those cheapest to reach across split bits taken against the
  // corner's, a bit whose two samples differ by less than this many grey levels costing half
  // of another (0: the leaves across the first split bits of its path from the root; the corner
  // detector then skips the weak-bit masks).
  OKAVision::int32 mWeakBitLimit = 0;
  // With several targets registered, frames whose level 0 gives no detection take the round in
  // the targets' own trees once per this many (the first such frame takes it): the round costs
  // about a whole-tree search per target searched, and a still view is searched so within as
  // many frames (about half a second of a webcam's).
  OKAVision::uint32 mSeparateRoundInterval = 16;
  // Targets matched in their own trees in that round: those with the most whole-tree matches.
  // Each costs about a whole-tree search of the frame's corners; a target in view but not found
  // still draws its share of right matches through the whole tree and ranks among the first.
  OKAVision::uint32 mSeparateRoundTargets = 2;
  // Threads of the corner search and the tree matching; one when the machine has fewer cores.
  OKAVision::int32 mThreadCount = 4;
};

}  // namespace RIRERI
