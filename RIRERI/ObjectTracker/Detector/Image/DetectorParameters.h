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
  // its own leaf and in this many neighbouring leaves (the first close enough one of a single
  // leaf let unrelated keypoints crowd out the true ones).
  OKAVision::uint32 mAlternateBranches = 2;
  // The neighbouring leaves lie across the split bits of the corner's path whose two samples
  // differ by less than this many grey levels (0: across the first split bits from the root).
  OKAVision::int32 mWeakBitLimit = 0;
  // With several targets registered, frames whose level 0 gives no detection take the round in
  // the targets' own trees once per this many (the first such frame takes it): the round costs
  // about a whole-tree search per target, and a still view is searched so within as many frames.
  OKAVision::uint32 mSeparateRoundInterval = 8;
  // Threads of the corner search and the tree matching; one when the machine has fewer cores.
  OKAVision::int32 mThreadCount = 4;
};

}  // namespace RIRERI
