#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeFinderScan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "OKAVision/Common/CpuFeatures.h"
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeFinderRunEnds.h"

namespace RIRERI {

using OKAVision::int32;
using OKAVision::uint8;

namespace {

constexpr uint8 kFinderScanDark = 0;
// Rows scanned: every second one (a finder the search accepts spans at least five rows through
// its centre square in these proportions).
constexpr int32 kFinderScanRowStep = 2;

// A row hit followed down the rows: its centre column and span, its last row, how many rows
// showed it, and whether it has already been kept.
struct FinderScanTrack {
  int32 x;
  int32 width;
  int32 lastRow;
  int32 rows;
  bool kept;
};

// A row hit: the middle column of its centre run and the width of the finder it crosses.
struct FinderScanHit {
  int32 x;
  int32 width;
};

// The width of the finder that five runs cross: seven fifths of its inner three (the outer
// dark runs may run on into dark modules or clutter next to the finder).
inline int32 finderSpan(const int32 (&runs)[5]) { return (runs[1] + runs[2] + runs[3]) * 7 / 5; }

inline bool finderLikeRuns(const int32 (&runs)[5], int32 minWidth) {
  const int32 a = runs[0];
  const int32 b = runs[1];
  const int32 c = runs[2];
  const int32 d = runs[3];
  const int32 e = runs[4];
  const int32 inner = b + c + d;  // about 5 modules
  if (inner * 7 / 5 < minWidth) return false;
  const int32 light = std::max(b, d);
  const int32 outer = std::min(a, e);
  // With a module of m pixels and edges moved by t (|t| < 0.4 m) the runs are m + 2t, m - 2t,
  // 3m + 2t, m - 2t, m + 2t: the centre is at least 1.2 times either light run and 0.3 of the
  // inner three, the light runs are alike, and the centre is about 2m wider than the narrower
  // outer dark run, which is at most about 2.5 modules (u = inner / 5); one pixel for rounding.
  if (5 * c < 6 * light - 5 || 10 * c < 3 * inner) return false;
  if (light > 2 * std::min(b, d) + 2) return false;
  return 5 * (c - outer) >= inner - 5 && 2 * outer <= inner + 2;
}

// Length of the run of pixels of `dark`-ness starting at `start` and stepping by `step` bytes,
// counting at most `limit` + 1 and no further than `available` pixels.
int32 finderScanRun(const uint8* start, std::ptrdiff_t step, bool dark, int32 available,
                    int32 limit) {
  const int32 end = std::min(available, limit + 1);
  int32 n = 0;
  while (n < end && (start[n * step] == kFinderScanDark) == dark) ++n;
  return n;
}

// Pixels from (x, y) along (dx, dy) that lie inside a width x height image, (x, y) included.
int32 finderScanReach(int32 x, int32 y, int32 dx, int32 dy, int32 width, int32 height) {
  int32 n = std::max(width, height);
  if (dx != 0) n = std::min(n, dx > 0 ? width - x : x + 1);
  if (dy != 0) n = std::min(n, dy > 0 ? height - y : y + 1);
  return n;
}

// The five runs of the line through (x, y) along (dx, dy) (steps of one pixel in x and/or y),
// (x, y) inside the centre's dark run, each at most `limit` steps (outer dark runs are cut
// there); false when an inner run is longer or a run missing. `centre` is the step from (x, y)
// back to the middle of the centre run (negative: against the direction).
bool finderScanLine(const OKAVision::GrayImage& binary, int32 x, int32 y, int32 dx, int32 dy,
                    int32 limit, int32 (&runs)[5], int32& centre) {
  const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(dy) * binary.stride() + dx;
  const uint8* at = &binary.row(y)[0][0] + x;
  const int32 back = finderScanReach(x, y, -dx, -dy, binary.width(), binary.height());
  const int32 ahead = finderScanReach(x, y, dx, dy, binary.width(), binary.height());
  int32 up[3];    // centre (from (x, y)), light, outer dark, against the direction
  int32 down[3];  // centre (past (x, y)), light, outer dark, along it
  int32 offset = 0;
  for (int32 k = 0; k < 3; ++k) {
    up[k] = finderScanRun(at - offset * step, -step, k != 1, back - offset, limit);
    if (k == 2) up[k] = std::min(up[k], limit);  // the outer dark run may go on
    if (up[k] == 0 || up[k] > limit) return false;
    offset += up[k];
  }
  offset = 1;
  for (int32 k = 0; k < 3; ++k) {
    down[k] = finderScanRun(at + offset * step, step, k != 1, ahead - offset, limit);
    if (k == 2) down[k] = std::min(down[k], limit);
    if ((down[k] == 0 && k > 0) || down[k] > limit) return false;
    offset += down[k];
  }
  runs[0] = up[2];
  runs[1] = up[1];
  runs[2] = up[0] + down[0];
  runs[3] = down[1];
  runs[4] = down[2];
  centre = 1 - up[0] + runs[2] / 2;
  return true;
}

// Whether the line through (x, y) along (dx, dy) crosses finder-like rings of a size that fits
// a row span `total`: at least `minWidth` / 2 steps, within three times `total` either way.
bool finderScanCrosses(const OKAVision::GrayImage& binary, int32 x, int32 y, int32 dx, int32 dy,
                       int32 total, int32 minWidth, int32& lineTotal, int32& centre) {
  int32 runs[5];
  if (!finderScanLine(binary, x, y, dx, dy, 3 * total, runs, centre)) return false;
  lineTotal = finderSpan(runs);
  return 3 * lineTotal >= total && lineTotal <= 3 * total && finderLikeRuns(runs, minWidth / 2);
}

// Whether two sightings (centre column, span) are of one shape: spans within a factor of two
// and centres within half the smaller span.
inline bool finderScanSame(int32 x0, int32 width0, int32 x1, int32 width1) {
  return width0 <= 2 * width1 && width1 <= 2 * width0 &&
         2 * std::abs(x0 - x1) <= std::min(width0, width1);
}

// Sum of the grey pixels x0 .. x1 of a row.
int32 finderScanGreySum(const uint8* row, int32 x0, int32 x1) {
  int32 sum = 0;
  for (int32 x = x0; x <= x1; ++x) sum += row[x];
  return sum;
}

}  // namespace

bool FinderLikeRuns(const int32 (&runs)[5], int32 minWidth) { return finderLikeRuns(runs, minWidth); }

namespace {

// The finder-like hits of the rows of one binary image, with the buffers each row reuses.
class FinderScanRows {
 public:
  FinderScanRows(const OKAVision::GrayImage& binary, int32 minWidth,
                 const OKAVision::GrayImage* grey, int32 minContrast)
      : mBinary(binary),
        mGrey(grey),
        mMinWidth(minWidth),
        mMinContrast(minContrast),
        mWidth(binary.width()),
        mContrast(minContrast > 0 && grey != nullptr && grey->width() == binary.width() &&
                  grey->height() == binary.height()),
        mAvx2(OKAVision::UseAvx2()),
        mEnds(static_cast<std::size_t>(binary.width()) + 2),
        mWideCandidates(static_cast<std::size_t>(binary.width()) + 2) {}

  // The finder-like row hits of row y (centre column, span) into `hits`.
  void hits(int32 y, std::vector<FinderScanHit>& hits) {
    hits.clear();
    const uint8* row = &mBinary.row(y)[0][0];
    // Where the runs of the row end: -1 first, then every x whose pixel differs from x + 1,
    // then the last column.
    int32* end = mEnds.data();
    *end++ = -1;
    end += mAvx2 ? Detail::FinderRunEndsAvx2(row, mWidth, end)
                 : Detail::FinderRunEnds(row, mWidth, end);
    *end++ = mWidth - 1;
    const int32* const at = mEnds.data();
    const int32 count = static_cast<int32>(end - at);
    // Runs k - 4 .. k (dark, light, dark, light, dark) end at at[k - 4] .. at[k]. Runs
    // alternate, so run k is dark for every second k from the first dark one.
    const int32 firstDarkEnd = row[0] == kFinderScanDark ? 1 : 2;
    // First, without a branch per run, the k whose inner three runs span enough (inner * 7 / 5
    // >= minWidth, as 7 inner >= 5 minWidth): most runs of a busy row are far too short.
    const int64_t wideEnough = int64_t{5} * mMinWidth;
    int32 wide = 0;
    for (int32 k = firstDarkEnd + 4; k < count; k += 2) {
      mWideCandidates[static_cast<std::size_t>(wide)] = k;
      wide += int64_t{7} * (at[k - 1] - at[k - 4]) >= wideEnough ? 1 : 0;
    }
    for (int32 w = 0; w < wide; ++w) {
      const int32 k = mWideCandidates[static_cast<std::size_t>(w)];
      const int32* e = at + k - 5;  // the end before run k - 4, then the ends of the five runs
      const int32 runs[5] = {e[1] - e[0], e[2] - e[1], e[3] - e[2], e[4] - e[3], e[5] - e[4]};
      if (!finderLikeRuns(runs, mMinWidth)) continue;
      if (mContrast && !lightRunsStandOut(y, k, runs)) continue;
      hits.push_back({mEnds[static_cast<std::size_t>(k - 3)] + 1 + runs[2] / 2, finderSpan(runs)});
    }
  }

 private:
  // Whether the light runs k - 3 and k - 1 of row y are lighter in the grey image than the
  // centre run k - 2 by the least contrast: mean difference, compared without a division.
  bool lightRunsStandOut(int32 y, int32 k, const int32 (&runs)[5]) const {
    const uint8* greyRow = &mGrey->row(y)[0][0];
    const auto firstOf = [this](int32 run) { return mEnds[static_cast<std::size_t>(run - 1)] + 1; };
    const auto lastOf = [this](int32 run) { return mEnds[static_cast<std::size_t>(run)]; };
    const int64_t light = finderScanGreySum(greyRow, firstOf(k - 3), lastOf(k - 3)) +
                          finderScanGreySum(greyRow, firstOf(k - 1), lastOf(k - 1));
    const int64_t centre = finderScanGreySum(greyRow, firstOf(k - 2), lastOf(k - 2));
    const int64_t lightCount = runs[1] + runs[3];
    const int64_t centreCount = runs[2];
    return !(light * centreCount - centre * lightCount <
             int64_t{mMinContrast} * lightCount * centreCount);
  }

  const OKAVision::GrayImage& mBinary;
  const OKAVision::GrayImage* mGrey;
  const int32 mMinWidth;
  const int32 mMinContrast;
  const int32 mWidth;
  const bool mContrast;
  const bool mAvx2;
  std::vector<int32> mEnds;
  std::vector<int32> mWideCandidates;  // k of the runs wide enough to look at
};

// Follows row hits down the rows and keeps the finder candidates they confirm.
class FinderScanFollower {
 public:
  FinderScanFollower(const OKAVision::GrayImage& binary, int32 minWidth, std::size_t limit,
                     std::vector<QRCodeFinderCandidate>& candidates)
      : mBinary(binary), mMinWidth(minWidth), mLimit(limit), mCandidates(candidates) {}

  // Follows row y's hits on from the tracks of the row scanned before and keeps the candidates
  // they confirm; false when there are more than the limit.
  bool follow(int32 y, const std::vector<FinderScanHit>& hits) {
    mNextTracks.clear();
    for (const FinderScanHit& hit : hits) {
      const int32 centreX = hit.x;
      const int32 total = hit.width;
      FinderScanTrack track{centreX, total, y, 1, false};
      for (const FinderScanTrack& above : mTracks) {
        if (finderScanSame(above.x, above.width, centreX, total)) {
          track.rows = above.rows + 1;
          track.kept = above.kept;
          break;
        }
      }
      // The column is looked at on the second and fourth row of a track: it crosses the same
      // rings from any row through the centre square.
      if ((track.rows == 2 || track.rows == 4) && !track.kept && !confirm(centreX, y, total, track)) {
        return false;
      }
      mNextTracks.push_back(track);
    }
    mTracks.swap(mNextTracks);
    return true;
  }

 private:
  // Looks for the rings across the column and both diagonals through the hit (centreX, y) of
  // span `total`; when they show, marks `track` kept and adds the candidate unless it is known.
  // False when the candidate would be one more than the limit.
  bool confirm(int32 centreX, int32 y, int32 total, FinderScanTrack& track) {
    int32 columnTotal = 0;
    int32 centreStep = 0;
    if (!finderScanCrosses(mBinary, centreX, y, 0, 1, total, mMinWidth, columnTotal, centreStep)) {
      return true;
    }
    const int32 centreY = y + centreStep;
    // Concentric squares cross every line through their centre in the same proportions: both
    // diagonals through the centre must show the rings too.
    int32 diagonalTotal = 0;
    int32 diagonalStep = 0;
    if (!finderScanCrosses(mBinary, centreX, centreY, 1, 1, total, mMinWidth, diagonalTotal,
                           diagonalStep) ||
        !finderScanCrosses(mBinary, centreX, centreY, 1, -1, total, mMinWidth, diagonalTotal,
                           diagonalStep)) {
      return true;
    }
    track.kept = true;
    const bool known = std::any_of(mCandidates.begin(), mCandidates.end(),
                                   [&](const QRCodeFinderCandidate& c) {
                                     return finderScanSame(c.mX, c.mWidth, centreX, total) &&
                                            2 * std::abs(c.mY - centreY) <= std::min(c.mWidth, total);
                                   });
    if (!known) {
      if (mCandidates.size() >= mLimit) return false;
      mCandidates.push_back({centreX, centreY, total, columnTotal});
    }
    return true;
  }

  const OKAVision::GrayImage& mBinary;
  const int32 mMinWidth;
  const std::size_t mLimit;
  std::vector<QRCodeFinderCandidate>& mCandidates;
  std::vector<FinderScanTrack> mTracks;      // those seen on the row scanned before
  std::vector<FinderScanTrack> mNextTracks;  // those seen on this row
};

}  // namespace

bool FindFinderCandidates(const OKAVision::GrayImage& binary, int32 minWidth, std::size_t limit,
                          std::vector<QRCodeFinderCandidate>& candidates,
                          const OKAVision::GrayImage* grey, int32 minContrast) {
  candidates.clear();
  if (binary.empty()) return true;
  const int32 height = binary.height();
  FinderScanRows rows(binary, minWidth, grey, minContrast);
  FinderScanFollower follower(binary, minWidth, limit, candidates);

  // Every second row takes part, but a track needs two of them in a row, and of two
  // neighbouring ones one lies on the coarse grid of every fourth row: a row between two coarse
  // rows without hits can only have hits that continue nothing, and is not scanned (as if it had
  // none). Rows are followed in order, so the candidates are those of scanning every row of the
  // fine grid.
  std::vector<FinderScanHit> before;  // hits of the coarse row above
  std::vector<FinderScanHit> coarse;  // hits of this coarse row
  std::vector<FinderScanHit> between;
  const int32 coarseStep = 2 * kFinderScanRowStep;
  for (int32 y = 0; y - kFinderScanRowStep < height; y += coarseStep) {
    if (y < height) {
      rows.hits(y, coarse);
    } else {
      coarse.clear();
    }
    const int32 middle = y - kFinderScanRowStep;
    if (middle >= 0) {
      if (!before.empty() || !coarse.empty()) {
        rows.hits(middle, between);
      } else {
        between.clear();
      }
      if (!follower.follow(middle, between)) return false;
    }
    if (y >= height) break;
    if (!follower.follow(y, coarse)) return false;
    before.swap(coarse);
  }
  return true;
}

}  // namespace RIRERI
