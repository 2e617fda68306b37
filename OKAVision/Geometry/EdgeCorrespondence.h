#pragma once

#include <Eigen/Core>
#include <vector>

namespace OKAVision {

// One image edge point found for a model sample point.
struct EdgeCandidate {
  Eigen::Vector2f mNormalized = Eigen::Vector2f::Zero();  // undistorted normalised position
  Eigen::Vector2f mPixel = Eigen::Vector2f::Zero();       // pixel position (integer values)
  float mWeight = 1.0f;
};

// A visible model sample point with the image edge points found along its projected edge normal.
// mCandidates is never empty in correspondences the edge tracker builds.
struct EdgeCorrespondence {
  Eigen::Vector3f mModelPoint = Eigen::Vector3f::Zero();  // object frame
  Eigen::Vector2f mNormal = Eigen::Vector2f(1.0f, 0.0f);  // projected edge normal (cos, sin)
  std::vector<EdgeCandidate> mCandidates;
};

}  // namespace OKAVision
