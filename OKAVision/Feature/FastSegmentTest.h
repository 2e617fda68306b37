#pragma once

#include <array>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Feature/FeaturePoint.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {

// FAST-9 segment test on the 16-pixel Bresenham circle of radius 3. A pixel of intensity c passes
// at threshold t when 9 contiguous circle pixels (wrapping) are all > c + t or all < c - t.

// Circle offsets (dx, dy) in circle order, starting below the centre.
extern const std::array<std::array<int32, 2>, 16> kFastCircle;

// Memory offsets of the circle pixels from the centre in an image whose rows are `stride` bytes
// apart, in circle order.
std::array<int64, 16> CircleOffsets(int64 stride);

// Searches `view` at `threshold`, clearing `corners` first. Only pixels whose circle lies inside
// the view are tested (rows and columns 3 .. size - 4); a view smaller than 7 x 7 yields nothing.
// Unscored: every corner as (x, y, 0) in row order. Scored: only corners whose detection score
// is strictly greater than that of all 8 neighbours (non-corners count 0), as (x, y, score) in
// row order. One pass of FastScoreMap; the AVX2 and plain paths give identical lists.
void FastSearch(const GrayImage& view, uint8 threshold, bool scored,
                std::vector<CornerPoint>& corners);

// Detection score of the pixel at `centre` (rows `stride` bytes apart): over the 16 arcs of 9
// contiguous circle pixels, the largest of (smallest c - p on the arc) and (smallest p - c on
// the arc). A pixel passing at threshold t scores at least t + 1. The circle must be readable.
int32 FastDetectionScore(const uint8* centre, int64 stride);

// Promotion score: for each corner, the largest threshold at which its pixel in `image` still
// passes the segment test when that exceeds `startThreshold`, else `startThreshold`. A corner
// whose circle does not lie inside the image cannot be tested and gets `startThreshold`.
void FastCornerScore(const GrayImage& image, std::vector<CornerPoint>& corners,
                     int32 startThreshold);

namespace detail {
// Columns x in [xBegin, xEnd) of the row at `row` (rows `stride` bytes apart) that pass the
// segment test, in increasing order, appended to `columns`. The circles must be readable. The
// definition the score map is checked against.
void FastRowCornersPlain(const uint8* row, int64 stride, int32 xBegin, int32 xEnd,
                         uint8 threshold, std::vector<int32>& columns);
}  // namespace detail

}  // namespace OKAVision
