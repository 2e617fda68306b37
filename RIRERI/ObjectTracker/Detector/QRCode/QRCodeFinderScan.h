#pragma once

#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

namespace RIRERI {

// A place where a binary image shows a finder-like cross: the middle of its centre square and
// the widths of the five runs along its row and its column.
struct QRCodeFinderCandidate {
  OKAVision::int32 mX = 0;
  OKAVision::int32 mY = 0;
  OKAVision::int32 mWidth = 0;
  OKAVision::int32 mHeight = 0;
};

// A cheap look for finder patterns in a binary image (0 dark, 255 light), run before the
// contour search so that a binarisation without three of them costs one pass over its rows and
// the search elsewhere can stay within the candidates' surroundings. Every row is split into
// runs; five consecutive runs dark, light, dark, light, dark in finder-like proportions
// (FinderLikeRuns) spanning at least `minWidth` pixels are a row hit; every second row is
// looked at (those between two rows of every fourth without hits are skipped unread, as they
// could only hold hits that continue nothing). A hit continuing one of the row scanned before (spans within a factor of two,
// centres within half the smaller span) is the same candidate; a candidate is kept once two rows have shown it and the
// column through the middle of its centre run (looked at on its second and fourth row) and both
// diagonals through the middle of the centre square show finder-like runs too (at least
// `minWidth` / 2 steps, within three times the row's span either way). Any line through a
// finder's centre crosses its concentric squares in these proportions whatever the rotation,
// so a finder whose rings survive the binarisation is not missed.
//
// With the grey image the binary one was made from (same size; otherwise it is not read) and a
// `minContrast` above 0, a row hit also needs its two light runs to be on average at least
// `minContrast` grey levels lighter than its centre run: a finder's rings differ by its print
// contrast, while noise crossing a threshold in an even area makes finder-like runs of nearly
// one grey.
//
// Appends at most `limit` candidates to `candidates` (cleared first); false when there were
// more (the list is then incomplete). An empty image has none.
bool FindFinderCandidates(const OKAVision::GrayImage& binary, OKAVision::int32 minWidth,
                          std::size_t limit, std::vector<QRCodeFinderCandidate>& candidates,
                          const OKAVision::GrayImage* grey = nullptr,
                          OKAVision::int32 minContrast = 0);

// Whether five run lengths (dark, light, dark, light, dark) span at least `minWidth` and look
// like a row through a finder's centre: with a module of m pixels and a threshold that moves
// every edge by t (|t| < m / 2) the runs are m + 2t, m - 2t, 3m + 2t, m - 2t, m + 2t, so the
// centre is clearly wider than the outer dark runs and no narrower than the light ones (with
// room for perspective and rounding).
bool FinderLikeRuns(const OKAVision::int32 (&runs)[5], OKAVision::int32 minWidth);

}  // namespace RIRERI
