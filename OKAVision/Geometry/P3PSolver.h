#pragma once

#include "OKAVision/Geometry/SE3.h"

#include <Eigen/Core>

#include <array>
#include <vector>

// Minimal absolute-pose solver: the algebraic P3P solution of Ke and Roumeliotis (CVPR 2017).
namespace OKAVision {

// One candidate: world point X maps to R X + t in the camera frame.
struct P3PSolution {
  Eigen::Matrix3d mRotation = Eigen::Matrix3d::Identity();
  Eigen::Vector3d mTranslation = Eigen::Vector3d::Zero();
  double mError = 0.0;  // squared reprojection error of a fourth correspondence, if any
};

// Real parts of the four roots of a4 x^4 + a3 x^3 + a2 x^2 + a1 x + a0 (coefficients highest
// power first) by Ferrari's method in complex arithmetic. Requires a4 != 0; the results are
// not finite otherwise.
std::array<double, 4> SolveQuartic(const std::array<double, 5>& coefficients);

// Candidate poses (up to four) from three world points and their unit bearing vectors; only
// finite candidates are returned. Empty for degenerate configurations.
std::vector<P3PSolution> SolveP3PMinimal(const std::array<Eigen::Vector3d, 3>& points,
                                         const std::array<Eigen::Vector3d, 3>& bearings);

// Poses from the first three correspondences (world points, normalised image points); with
// exactly four, sorted by the reprojection error of the fourth (best first). Rotations are
// projected onto SO(3). False (poses empty) with fewer than 3 correspondences, lists of
// different lengths or no finite candidate.
bool solveP3P(const std::vector<Eigen::Vector3d>& points,
              const std::vector<Eigen::Vector2d>& observations, std::vector<SE3<double>>& poses);

}  // namespace OKAVision
