#include "OKAVision/Feature/FastSegmentTest.h"

#include <immintrin.h>

#include <algorithm>

#include "OKAVision/Common/CpuFeatures.h"

namespace OKAVision {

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

namespace {

std::array<int64, 16> CircleOffsets(int64 stride) {
  std::array<int64, 16> offsets{};
  for (int32 k = 0; k < 16; ++k) offsets[k] = kFastCircle[k][0] + kFastCircle[k][1] * stride;
  return offsets;
}

bool PassesSegmentTest(const uint8* centre, const std::array<int64, 16>& offsets, int32 t) {
  const int32 c = *centre;
  int32 bright = 0, dark = 0, longestBright = 0, longestDark = 0;
  for (int32 k = 0; k < 24; ++k) {
    const int32 p = centre[offsets[k & 15]];
    bright = p > c + t ? bright + 1 : 0;
    dark = p < c - t ? dark + 1 : 0;
    longestBright = std::max(longestBright, bright);
    longestDark = std::max(longestDark, dark);
  }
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
  int32 best = -256;
  for (int32 start = 0; start < 16; ++start) {
    const int32 minDarker = std::min(std::min(lo4[start], lo4[start + 4]), d[start + 8]);
    const int32 maxD = std::max(std::max(hi4[start], hi4[start + 4]), d[start + 8]);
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

// All-ones lanes where the 32 pixels at `p` are brighter than `high` (unsigned, strict).
__attribute__((target("avx2"))) inline __m256i Brighter(const uint8* p, __m256i high) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_subs_epu8(v, high), _mm256_setzero_si256()),
                          _mm256_set1_epi8(-1));
}

// All-ones lanes where the 32 pixels at `p` are darker than `low` (unsigned, strict).
__attribute__((target("avx2"))) inline __m256i Darker(const uint8* p, __m256i low) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_xor_si256(_mm256_cmpeq_epi8(_mm256_subs_epu8(low, v), _mm256_setzero_si256()),
                          _mm256_set1_epi8(-1));
}

__attribute__((target("avx2"))) void FastRowCornersAvx2(const uint8* row, int64 stride,
                                                        int32 xBegin, int32 xEnd,
                                                        uint8 threshold,
                                                        std::vector<int32>& columns) {
  const std::array<int64, 16> offsets = CircleOffsets(stride);
  const __m256i t = _mm256_set1_epi8(static_cast<char>(threshold));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i allOnes = _mm256_set1_epi8(-1);
  const __m256i eight = _mm256_set1_epi8(8);
  int32 x = xBegin;
  // A block covers x .. x + 31; its circles reach x + 34.
  while (x + 32 <= xEnd) {
    const uint8* p = row + x;
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_adds_epu8(c, t);
    const __m256i low = _mm256_subs_epu8(c, t);
    // Any arc of 9 holds two neighbouring compass pixels (0, 4, 8, 12).
    const __m256i b0 = _mm256_or_si256(Brighter(p + offsets[0], high), Brighter(p + offsets[8], high));
    const __m256i b1 = _mm256_or_si256(Brighter(p + offsets[4], high), Brighter(p + offsets[12], high));
    const __m256i d0 = _mm256_or_si256(Darker(p + offsets[0], low), Darker(p + offsets[8], low));
    const __m256i d1 = _mm256_or_si256(Darker(p + offsets[4], low), Darker(p + offsets[12], low));
    const __m256i candidates =
        _mm256_or_si256(_mm256_and_si256(b0, b1), _mm256_and_si256(d0, d1));
    const uint32 candidateMask = static_cast<uint32>(_mm256_movemask_epi8(candidates));
    if (candidateMask == 0) {
      x += 32;
      continue;
    }
    if ((candidateMask & 0xFFFFu) == 0) {
      x += 16;  // test the upper half again as lower lanes
      continue;
    }
    __m256i runB = zero, runD = zero, longestB = zero, longestD = zero;
    for (int32 k = 0; k < 24; ++k) {
      runB = _mm256_and_si256(_mm256_sub_epi8(runB, allOnes), Brighter(p + offsets[k & 15], high));
      runD = _mm256_and_si256(_mm256_sub_epi8(runD, allOnes), Darker(p + offsets[k & 15], low));
      longestB = _mm256_max_epu8(longestB, runB);
      longestD = _mm256_max_epu8(longestD, runD);
    }
    const __m256i corner = _mm256_or_si256(_mm256_cmpgt_epi8(longestB, eight),
                                           _mm256_cmpgt_epi8(longestD, eight));
    uint32 mask = static_cast<uint32>(_mm256_movemask_epi8(corner));
    while (mask != 0) {
      columns.push_back(x + static_cast<int32>(__builtin_ctz(mask)));
      mask &= mask - 1;
    }
    x += 32;
  }
  // The rest of the row, fewer than 32 pixels.
  FastRowCornersPlain(row, stride, x, xEnd, threshold, columns);
}

}  // namespace detail

void FastSearch(const GrayImage& view, uint8 threshold, bool scored,
                std::vector<CornerPoint>& corners) {
  corners.clear();
  const int32 width = view.width();
  const int32 height = view.height();
  if (view.empty() || width < 7 || height < 7) return;
  const int64 stride = static_cast<int64>(view.stride()) * static_cast<int64>(sizeof(PixelGray8));
  const bool avx2 = UseAvx2();
  const uint8* base = &view.data()[0][0];
  auto rowCorners = [&](int32 y, std::vector<int32>& columns) {
    columns.clear();
    const uint8* row = base + y * stride;
    if (avx2) {
      detail::FastRowCornersAvx2(row, stride, 3, width - 3, threshold, columns);
    } else {
      detail::FastRowCornersPlain(row, stride, 3, width - 3, threshold, columns);
    }
  };

  std::vector<int32> columns;
  if (!scored) {
    for (int32 y = 3; y < height - 3; ++y) {
      rowCorners(y, columns);
      for (int32 x : columns) corners.push_back({x, y, 0});
    }
    return;
  }
  // Scores of three rows (ring), with the corner columns of each.
  const std::array<int64, 16> offsets = CircleOffsets(stride);
  std::vector<uint8> scores(static_cast<std::size_t>(3) * width, 0);
  std::array<std::vector<int32>, 3> rowColumns;
  auto scoreRow = [&](int32 y) { return scores.data() + static_cast<std::size_t>(y % 3) * width; };
  for (int32 y = 3; y < height - 2; ++y) {
    uint8* current = scoreRow(y);
    std::fill(current, current + width, 0);
    std::vector<int32>& found = rowColumns[static_cast<std::size_t>(y % 3)];
    found.clear();
    if (y < height - 3) {
      rowCorners(y, found);
      for (int32 x : found) {
        current[x] = static_cast<uint8>(DetectionScore(base + y * stride + x, offsets));
      }
    }
    if (y < 4) continue;
    const uint8* above = scoreRow(y - 2);
    const uint8* middle = scoreRow(y - 1);
    const uint8* below = current;
    for (int32 x : rowColumns[static_cast<std::size_t>((y - 1) % 3)]) {
      const int32 s = middle[x];
      if (s > above[x - 1] && s > above[x] && s > above[x + 1] && s > middle[x - 1] &&
          s > middle[x + 1] && s > below[x - 1] && s > below[x] && s > below[x + 1]) {
        corners.push_back({x, y - 1, s});
      }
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
    const int32 largest = DetectionScore(&image.at(corner.x, corner.y)[0], offsets) - 1;
    corner.score = std::max(startThreshold, largest);
  }
}

}  // namespace OKAVision
