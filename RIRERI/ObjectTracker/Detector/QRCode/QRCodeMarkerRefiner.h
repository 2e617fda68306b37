#pragma once

#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeMarker.h"

namespace RIRERI {

// Moves the corners of a position marker from the traced contour (light pixels just outside
// the dark ring, picked as extreme points) onto the pattern's true outline: along the middle
// 60 % of each side, the strongest grey-level step across the side (within 2.5 pixels, to
// sub-pixel precision) gives an edge point; a line is fitted to each side's edge points and
// neighbouring lines are intersected. The centre is recomputed from the new corners.
// Returns false and leaves the marker unchanged when a side yields too few edge points, a line
// fit or an intersection is degenerate, or a corner would move by more than 3 pixels.
// `grey` is the frame the binary image was made from (same size). Any thread; no state.
bool RefineMarkerCorners(const OKAVision::GrayImage& grey, QRCodeMarker& marker);

}  // namespace RIRERI
