#pragma once

#include <Eigen/Core>
#include <optional>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/HomographyEstimator.h"

namespace RIRERI {

// One descriptor match as the pair search sees it.
struct PairMatch {
  Eigen::Vector2d mFrame;       // corner in frame pixels
  Eigen::Vector2d mPlane;       // keypoint on the target plane
  Eigen::Vector2d mNormalized;  // corner, undistorted normalised
  double mScale = 0.0;          // frame pixels per plane unit of the keypoint's view
};

struct PairSearchOptions {
  std::size_t mMaxAnchors = 100;        // first matches (in the given order) that start pairs
  std::size_t mPairsPerAnchor = 4;      // partners per anchor, farthest agreeing first
  double mRadius = 100.0;               // partner distance in frame pixels
  double mTolerance = 1.6;              // scale agreement of partners, as in NeighbourSupport
  double mFocalLength = 1.0;            // frame pixels per normalised unit
  double mThreshold = 0.0;              // inlier distance, normalised units
  OKAVision::uint32 mExtraRefits = 10;  // refits of each model while its inliers grow
};

// The best homography from the plane to the normalised image found by the pair search, with its
// residuals under `mThreshold` (inliers ascending).
struct PairModel {
  Eigen::Matrix3d mHomography = Eigen::Matrix3d::Identity();
  OKAVision::HomographyEstimator<double>::Result mResiduals;
};

// Homographies grown from pairs of neighbouring matches. Where few matches are right (steep or
// close views of a picture with little fine detail) four right ones rarely come together in a
// random sample, but right matches lie among right neighbours: two that agree in view scale and
// in plane-to-frame distance give a similarity, which fits the nearby right matches well enough
// to take them in; an affine map through the pair and the near match most others agree with
// reaches farther, and a homography fitted on what that takes in is refitted while its inliers
// grow over the whole view. Each anchor (the first `mMaxAnchors` matches, best first) pairs with
// its farthest agreeing partners within `mRadius` pixels and fits one homography, on its largest
// take; anchors already inliers of the best model start none. Returns the model with the most
// inliers, none when no take reached 8 matches or `options` cannot work (non-positive
// threshold, focal length or radius, tolerance below 1, a non-finite value).
std::optional<PairModel> GrowPairHypotheses(const std::vector<PairMatch>& matches,
                                            const PairSearchOptions& options);

}  // namespace RIRERI
