/*
 * Evaluates the FAST-9 segment test on the radius-3 circle. CircleOffsets turns the circle into
 * byte offsets. PassesSegmentTest checks one threshold by counting runs. DetectionScore finds the
 * best-arc score that the score map stores. FastSearch builds one score map at the threshold, then
 * takes either its strict local maxima (scored) or every non-zero pixel (unscored).
 * FastCornerScore recomputes the score of each corner and reports one less than it.
 */
#include "OKAVision/Feature/FastSegmentTest.h"

#include <algorithm>

#include "OKAVision/Feature/FastScoreMap.h"

namespace OKAVision {

// Entries 0, 4, 8 and 12 are the compass pixels that the score map's pre-test checks. Any 9
// contiguous entries include two neighbouring compass pixels.
const std::array<std::array<int32, 2>, 16> kFastCircle = {{{0, 3},
                                                          {1, 3},
                                                          {2, 2},
                                                          {3, 1},
                                                          {3, 0},
                                                          {3, -1},
                                                          {2, -2},
                                                          {1, -3},
                                                          {0, -3},
                                                          {-1, -3},
                                                          {-2, -2},
                                                          {-3, -1},
                                                          {-3, 0},
                                                          {-3, 1},
                                                          {-2, 2},
                                                          {-1, 3}}};

std::array<int64, 16> CircleOffsets(int64 stride) {
  std::array<int64, 16> offsets{};
  // Offset is dx + dy * stride; for example, entry 1 (1, 3) with stride 640 gives 1921.
  for (int32 k = 0; k < 16; ++k) offsets[k] = kFastCircle[k][0] + kFastCircle[k][1] * stride;
  return offsets;
}

namespace {

bool PassesSegmentTest(const uint8* centre, const std::array<int64, 16>& offsets, int32 t) {
  const int32 c = *centre;
  int32 bright = 0, dark = 0, longestBright = 0, longestDark = 0;
  // Going round 24 times instead of 16 lets a run that wraps past entry 15 be counted. A run of 9
  // starting at entry 15 ends at k = 23.
  for (int32 k = 0; k < 24; ++k) {
    const int32 p = centre[offsets[k & 15]];
    bright = p > c + t ? bright + 1 : 0;
    dark = p < c - t ? dark + 1 : 0;
    longestBright = std::max(longestBright, bright);
    longestDark = std::max(longestDark, dark);
  }
  // A run longer than 8 means at least 9 contiguous pixels, as FAST-9 requires.
  return longestBright > 8 || longestDark > 8;
}

int32 DetectionScore(const uint8* centre, const std::array<int64, 16>& offsets) {
  // d[k] = c - p[k], repeated so that every arc of 9 is contiguous. The smallest and largest d of
  // each arc come from runs of 2, 4 and 8 (the smallest p - c of an arc is minus its largest d).
  const int32 c = *centre;
  int32 d[24];
  for (int32 k = 0; k < 16; ++k) d[k] = c - centre[offsets[k]];
  for (int32 k = 16; k < 24; ++k) d[k] = d[k - 16];
  int32 lo2[23], hi2[23], lo4[21], hi4[21];
  for (int32 k = 0; k < 23; ++k) {
    lo2[k] = std::min(d[k], d[k + 1]);
    hi2[k] = std::max(d[k], d[k + 1]);
  }
  for (int32 k = 0; k < 21; ++k) {
    lo4[k] = std::min(lo2[k], lo2[k + 2]);
    hi4[k] = std::max(hi2[k], hi2[k + 2]);
  }
  // Every d lies in [-255, 255], so -256 is below any possible arc score.
  int32 best = -256;
  for (int32 start = 0; start < 16; ++start) {
    // lo4[start] covers start .. start + 3 and lo4[start + 4] covers start + 4 .. start + 7.
    // Adding d[start + 8] completes the arc of 9. For start 15 the arc is d[15 .. 23], where d[16
    // .. 23] repeats entries 0 .. 7.
    const int32 minDarker = std::min(std::min(lo4[start], lo4[start + 4]), d[start + 8]);
    const int32 maxD = std::max(std::max(hi4[start], hi4[start + 4]), d[start + 8]);
    // -maxD is the smallest p - c on the arc, the brighter side's score.
    best = std::max(best, std::max(minDarker, -maxD));
  }
  return best;
}

}  // namespace

int32 FastDetectionScore(const uint8* centre, int64 stride) {
  return DetectionScore(centre, CircleOffsets(stride));
}

namespace detail {

void FastRowCornersPlain(const uint8* row, int64 stride, int32 xBegin, int32 xEnd,
                         uint8 threshold, std::vector<int32>& columns) {
  const std::array<int64, 16> offsets = CircleOffsets(stride);
  for (int32 x = xBegin; x < xEnd; ++x) {
    if (PassesSegmentTest(row + x, offsets, threshold)) columns.push_back(x);
  }
}

}  // namespace detail

void FastSearch(const GrayImage& view, uint8 threshold, bool scored,
                std::vector<CornerPoint>& corners) {
  corners.clear();
  const int32 width = view.width();
  const int32 height = view.height();
  // Below 7 pixels in either direction, no pixel has its whole circle inside the view.
  if (view.empty() || width < 7 || height < 7) return;
  GrayImage scores;
  // The map keeps only scores above the threshold, so a non-zero entry means the pixel passes at
  // that threshold.
  FastScoreMap(view, threshold, scores);
  if (scored) {
    // The region leaves out the 3-pixel frame, whose map entries are 0.
    FastLocalMaxima(scores, 3, 3, width - 3, height - 3, 0, 0, corners);
    return;
  }
  for (int32 y = 3; y < height - 3; ++y) {
    const PixelGray8* row = scores.row(y);
    for (int32 x = 3; x < width - 3; ++x) {
      if (row[x][0] != 0) corners.push_back({x, y, 0});
    }
  }
}

void FastCornerScore(const GrayImage& image, std::vector<CornerPoint>& corners,
                     int32 startThreshold) {
  if (image.empty()) {
    for (CornerPoint& corner : corners) corner.score = startThreshold;
    return;
  }
  const int64 stride = static_cast<int64>(image.stride()) * static_cast<int64>(sizeof(PixelGray8));
  const std::array<int64, 16> offsets = CircleOffsets(stride);
  for (CornerPoint& corner : corners) {
    if (corner.x < 3 || corner.y < 3 || corner.x >= image.width() - 3 ||
        corner.y >= image.height() - 3) {
      corner.score = startThreshold;
      continue;
    }
    // A score s passes exactly at every t < s, so s - 1 is the largest passing threshold; for
    // example, a score of 30 gives 29.
    const int32 largest = DetectionScore(&image.at(corner.x, corner.y)[0], offsets) - 1;
    corner.score = std::max(startThreshold, largest);
  }
}

}  // namespace OKAVision
