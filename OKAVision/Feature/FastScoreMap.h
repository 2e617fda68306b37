#pragma once

#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Feature/FeaturePoint.h"
#include "OKAVision/Image/Image.h"

namespace OKAVision {

// The FAST-9 search in one pass: the detection score of every pixel, from which the corners of
// any threshold at or above a floor follow without searching again.
//
// A pixel passes the segment test at threshold t exactly when its detection score (over the 16
// arcs of 9 circle pixels, the largest smallest difference to the centre on one side) exceeds t.
// The map therefore holds, per pixel, that score when it exceeds `floor` and 0 otherwise; the
// corners of a scored search at any t >= floor are the map's strict 3 x 3 local maxima above t.

// Fills `map` (reallocated to the size of `image` when it differs) with the scores above `floor`
// of the pixels whose circle lies inside `image` (rows and columns 3 .. size - 4) and 0 in the
// 3-pixel frame. Rows [rowBegin, rowEnd) of that range only when given (the other rows keep
// their values; used to split the work over threads after one call with an empty range has
// sized and framed the map). AVX-512, AVX2 and plain paths write identical maps (UseAvx512Bw(),
// UseAvx2()).
void FastScoreMap(const GrayImage& image, uint8 floor, GrayImage& map);
void FastScoreMapRows(const GrayImage& image, uint8 floor, GrayImage& map, int32 rowBegin,
                      int32 rowEnd);

// Appends, in row order, the pixels of the region [x0, x1) x [y0, y1) of `map` whose value is
// non-zero and strictly greater than that of all 8 neighbours, a neighbour outside the region
// counting 0, as (x - offsetX, y - offsetY, value). The region must lie inside the map.
void FastLocalMaxima(const GrayImage& map, int32 x0, int32 y0, int32 x1, int32 y1,
                     int32 offsetX, int32 offsetY, std::vector<CornerPoint>& corners);

namespace detail {
// Scores above `floor` (else 0) of the pixels at columns [xBegin, xEnd) of the row at `row`
// (rows `stride` bytes apart) into out[xBegin .. xEnd). The circles must be readable.
void FastScoreRowPlain(const uint8* row, int64 stride, int32 xBegin, int32 xEnd, uint8 floor,
                       uint8* out);
void FastScoreRowAvx2(const uint8* row, int64 stride, int32 xBegin, int32 xEnd, uint8 floor,
                      uint8* out);
// 64 pixels at a time (AVX512BW; rows shorter than that take the AVX2 path).
void FastScoreRowAvx512(const uint8* row, int64 stride, int32 xBegin, int32 xEnd, uint8 floor,
                        uint8* out);

// Strict local maxima of the middle row of three zero-padded rows: for i in [0, n), lane i is
// kept when mid[i + 1] is greater than top[i .. i + 2], mid[i], mid[i + 2] and bot[i .. i + 2].
// The rows hold n + 2 readable bytes followed by at least 32 zero bytes. Kept lanes are
// appended as (i + x, y, mid[i + 1]).
void FastRowMaximaPlain(const uint8* top, const uint8* mid, const uint8* bot, int32 n, int32 x,
                        int32 y, std::vector<CornerPoint>& corners);
void FastRowMaximaAvx2(const uint8* top, const uint8* mid, const uint8* bot, int32 n, int32 x,
                       int32 y, std::vector<CornerPoint>& corners);
}  // namespace detail

}  // namespace OKAVision
