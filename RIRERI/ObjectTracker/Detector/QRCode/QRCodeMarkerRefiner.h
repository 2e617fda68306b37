#pragma once

#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeMarker.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeModuleGrid.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTarget.h"

namespace RIRERI {

// Moves the corners of a position marker from the traced contour (light pixels just outside
// the dark ring, picked as extreme points) onto the pattern's true outline: along the middle
// 60 % of each side, the strongest grey-level step across the side (within 2.5 pixels, to
// sub-pixel precision) gives an edge point; a line is fitted to each side's edge points and
// neighbouring lines are intersected. The centre is recomputed from the new corners.
// Returns false and leaves the marker unchanged when a side yields too few edge points, a line
// fit or an intersection is degenerate, or a corner would move by more than 3 pixels or a
// seventh of the marker's shortest side, whichever is larger.
// `grey` is the frame the binary image was made from (same size). Any thread; no state.
bool RefineMarkerCorners(const OKAVision::GrayImage& grey, QRCodeMarker& marker);

// Measures the code's bottom-right corner, the one without a finder pattern, on the code's own
// edges near it: for each dark module of the last 7 of the right column and of the bottom row
// (in `model`), placed by `grid`, a grey profile across the edge gives an edge point; a line is
// fitted to each edge's points and the two lines are intersected.
// - First, the profile from the module's centre to one module into the quiet zone crosses
//   half-way between its two ends (when they differ by at least 24 grey levels); the result must
//   lie within one module of where `grid` puts the corner.
// - Failing that (a bent sheet can carry the grid a module or more off the edges here), the
//   profile from one module inside the module's centre to 2.5 modules beyond it, at its last
//   half-way crossing from its darkest value to its light end (same contrast), taking further
//   dark modules, nearest first up to the last 12, while an edge has fewer than 3 points; the
//   worst point of an edge is dropped while it lies more than 0.3 module off its line, and the
//   result must lie within two modules of the grid's corner.
// Returns false and leaves `corner` unchanged when neither gives 3 points on each edge, a
// non-degenerate intersection and a result within its bound. Any thread; no state.
bool MeasureOpenCodeCorner(const OKAVision::GrayImage& grey, const QRCodeModuleGrid& grid,
                           const QRCodeTargetVer2::QRCodeTarget& model, Eigen::Vector2d& corner);

}  // namespace RIRERI
