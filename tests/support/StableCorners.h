#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "OKAVision/Feature/BinaryDescriptor.h"
#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// How the corners of one detection scale are tried before they become keypoints.
struct StableCornerOptions {
  int views = 4;            // simulated camera views per scale
  double scaleJitter = 0.09;  // view scale within scale * 2^(+-jitter)
  double maxTilt = 0.35;    // foreshortening down to 1 - maxTilt along a random axis (~50 deg)
  double redetectRadius = 1.5;  // a view's corner this close (pixels) counts as found again
  double maxMeanDistance = 100.0;  // corners whose mean descriptor distance is larger are dropped
  std::uint32_t seed = 1;
};

// A corner kept for one scale: its pixel in that scale's image, its FAST score, the descriptor
// (bitwise majority of the scale's own and the views' descriptors) and how stable it was (mean
// Hamming distance over the views; a view that did not find it again counts 128).
struct StableCorner {
  Eigen::Vector2d position = Eigen::Vector2d::Zero();
  int score = 0;
  double meanDistance = 0.0;
  OKAVision::BinaryDescriptor descriptor;
};

// The corners of a view of `picture` that a camera finds again and describes alike: FAST
// corners of `image` (the picture under an affine map; image pixel q shows picture point
// toPicture q + offset) whose descriptor disc lies on the picture are compared with those of
// simulated camera views (the image's map, then a random turn, a scale change within the jitter,
// foreshortening, lens blur and sensor noise; CameraEffects); the most stable ones are kept, at
// most `budget`, spread over a columns x rows grid of the image (each cell first takes its own
// share, the rest goes to the most stable leftovers). Deterministic for the options' seed. Empty
// when nothing can be described or the map is singular.
std::vector<StableCorner> SelectStableCorners(const OKAVision::GrayImage& picture,
                                              const OKAVision::GrayImage& image,
                                              const Eigen::Matrix2d& toPicture,
                                              const Eigen::Vector2d& offset, std::uint64_t budget,
                                              int columns, int rows,
                                              const StableCornerOptions& options);

}  // namespace okaapi_test
