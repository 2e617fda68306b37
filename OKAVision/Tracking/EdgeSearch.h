#pragma once

#include <Eigen/Core>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {

// Settings of one search for image edges along a projected model-edge normal.
struct EdgeSearchSettings {
  int32 mRange = 10;             // pixels covered: positions -range/2 .. range/2 (rounded down)
  int32 mMinIntensityStep = 50;  // least squared grey-value step between neighbouring positions
  float mMinAlignment = 0.96f;   // least |cos| between the image gradient and the normal
  int32 mSuppressionRadius = 2;  // non-maximum suppression radius in line positions
};

// One edge pixel found on a search line.
struct EdgeSearchCandidate {
  int32 mPosition = 0;   // index on the line, -range/2 .. range/2
  Eigen::Vector2i mPixel = Eigen::Vector2i::Zero();
  int32 mMagnitude = 0;  // gx^2 + gy^2 of the 3 x 3 Sobel gradient (each divided by 4)
  // The edge's position to a fraction of a pixel: mPixel moved along the line to the top of the
  // parabola through the gradient magnitudes at mPixel and its two line neighbours (at most half
  // a step; mPixel itself where a neighbour lies on the image border).
  Eigen::Vector2f mSubPixel = Eigen::Vector2f::Zero();
};

// Keep flags for the candidates of one search line (in search order): repeatedly the strongest
// unprocessed candidate (the earliest on ties) is kept; walking away from it in both directions,
// every unprocessed candidate within `radius` line positions of it, or weaker than its
// neighbour on the side of the kept one, is suppressed.
std::vector<bool> suppressNonMaxima(const std::vector<EdgeSearchCandidate>& candidates,
                                    int32 radius);

// Edge pixels of `image` on the line through `position` (pixels) along the unit `normal`
// (cos, sin), stepping one pixel along the normal's dominant axis. A pixel is a candidate when
// the squared grey step from the previous pixel exceeds mMinIntensityStep and its Sobel gradient
// is aligned with the normal beyond mMinAlignment; the candidates that survive
// suppressNonMaxima are returned in search order, each with its sub-pixel position. Empty for a position outside the image (or
// not finite), a zero normal or a range below 0. The line is clipped to the pixels at least one
// pixel inside the border: positions before the image are skipped, the search ends where the
// line leaves it.
std::vector<EdgeSearchCandidate> searchAlongNormal(const GrayImage& image,
                                                   const Eigen::Vector2f& position,
                                                   const Eigen::Vector2f& normal,
                                                   const EdgeSearchSettings& settings);
// Work space of searchAlongNormal, kept by a caller that searches many lines.
struct EdgeSearchWork {
  std::vector<EdgeSearchCandidate> found;
  std::vector<char> processed;
  std::vector<char> keep;
  std::vector<uint32> order;  // candidates by falling magnitude
};

// The same into `kept` (cleared first); the storage of `kept` and `work` is reused: no
// allocation once they have grown to a line's candidates.
void searchAlongNormal(const GrayImage& image, const Eigen::Vector2f& position,
                       const Eigen::Vector2f& normal, const EdgeSearchSettings& settings,
                       std::vector<EdgeSearchCandidate>& kept, EdgeSearchWork& work);

}  // namespace OKAVision
