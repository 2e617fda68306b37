#pragma once

#include <array>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

// Raster helpers of the QR-code detector: line pixels and the row spans of a polygon.
namespace RIRERI {

// The row extent of a polygon: rows mFirstRow .. mLastRow, one (first x, last x) span per row.
// mFirstRow = -1 (and no spans) when no edge pixel lies on an image row.
struct PolygonSpans {
  OKAVision::int32 mFirstRow = -1;
  OKAVision::int32 mLastRow = -1;
  OKAVision::int32 mMinX = 0;
  OKAVision::int32 mMaxX = -1;
  std::vector<std::array<OKAVision::int32, 2>> mSpans;  // row mFirstRow first
};

// Integer points from `from` to `to`, both included. Empty for an empty image. Unless `noClip`,
// a segment with an end outside the image is first clipped to it (empty when nothing of it lies
// inside). Vertical and horizontal segments run from the smaller to the larger coordinate;
// others follow Bresenham's walk from `from`.
std::vector<OKAVision::Point2i> RasterizeLine(const OKAVision::GrayImage& image,
                                              OKAVision::Point2i from, OKAVision::Point2i to,
                                              bool noClip);

// Row spans of the closed polygon through `polygon` (its edges rasterised without clipping;
// only rows inside the image count, spans clamped to 0 .. width - 1). Rows holding a single
// edge pixel give no span. Fewer than two points or an empty image give no rows.
PolygonSpans ComputePolygonSpans(const OKAVision::GrayImage& image,
                                 const std::vector<OKAVision::Point2i>& polygon);

// Sets every pixel of `spans` to `value` (rows outside the image are skipped).
void FillPolygonSpans(OKAVision::GrayImage& image, const PolygonSpans& spans,
                      OKAVision::uint8 value);

}  // namespace RIRERI
