/*
 * Finds FAST corners spread over a grid on level 0, then follows them up the pyramid and describes
 * them. initialize fixes the grid and creates the extractor. Each detectOnLevels then works
 * through these steps in order: one scored pass of level 0 into mScoreMap, a per-cell read of
 * local maxima sorted by score, a selection that fills each cell's quota while mSelectionMask
 * keeps accepted points apart, a second pass over leftovers up to mMaximumFeatures, promotion
 * level by level, and descriptors. Each step reads what the previous one left in the members, so
 * their order matters. All input checks come before the first member is reset, so a failing call
 * keeps the last result.
 */
#include "OKAVision/Feature/FastCornerDetector.h"

#include <Eigen/LU>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "OKAVision/Common/ParallelFor.h"
#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Feature/FastScoreMap.h"
#include "OKAVision/Feature/FastSegmentTest.h"
#include "OKAVision/Image/ImagePyramid.h"

namespace OKAVision {

namespace {

// Pixels left out of the grid on each side of level 0. Cells start at this offset, and it is part
// of the border that tryAccept's first pass enforces.
constexpr int32 kGridFrame = 15;
// Capacity reserved up front for each corner list, so it does not regrow while it fills.
constexpr std::size_t kReservedCorners = 8500;

// A warp is usable when every entry is finite and its determinant is clearly non-zero relative to
// its largest entry (at least 1). With a largest entry of 500, |det| must exceed 5e-10.
// selectFeaturesWarped inverts the warp.
bool IsUsableWarp(const Eigen::Matrix3d& warp) {
  if (!warp.allFinite()) return false;
  const double det = warp.determinant();
  return std::isfinite(det) && std::fabs(det) > 1e-12 * std::max(1.0, warp.cwiseAbs().maxCoeff());
}

// trunc(value * scale) as a pixel coordinate; far-off values are clamped (they then fail every
// inside-the-image test) instead of overflowing.
int32 ScaledCoordinate(double value, double scale) {
  const double scaled = std::trunc(value * scale);
  // The negated comparison also sends NaN to the low clamp. Example: 10.7 at scale 0.5 gives
  // trunc(5.35) = 5, and -0.7 truncates toward zero to 0.
  if (!(scaled > -1e9)) return -1000000000;
  if (scaled > 1e9) return 1000000000;
  return static_cast<int32>(scaled);
}

// Clamps into a byte: -5 gives 0 and 300 gives 255.
uint8 ThresholdByte(int32 threshold) { return static_cast<uint8>(std::clamp(threshold, 0, 255)); }

// Rows of the score map per thread below which splitting the map does not pay.
constexpr int32 kMinRowsPerThread = 48;
// Points per thread below which describing them in parallel does not pay.
constexpr int32 kMinPointsPerThread = 128;

// Threads grow with the work, at least 1 and at most the setting: 480 rows at 48 per thread allow
// 10, capped to 4 threads, while 30 rows give 1.
int32 ThreadsFor(int32 work, int32 minimumPerThread, int32 threads) {
  return std::clamp(work / minimumPerThread, 1, std::max(1, threads));
}

}  // namespace

// Every check comes before any member changes, so a rejected call leaves the previous set-up
// intact.
bool FastCornerDetector::initialize(int32 width, int32 height, int32 marginX, int32 marginY) {
  const Settings& s = mSettings;
  if (width <= 0 || height <= 0 || s.mGridColumns <= 0 || s.mGridRows <= 0 ||
      s.mFastThreshold < 0 || s.mFastThreshold > 255 || marginX < 0 || marginY < 0) {
    return false;
  }
  mSelectionMask.reallocate(width, height);
  // Cells share what the two frames leave, rounded down: 640 x 480 with 4 x 3 cells gives 152 x
  // 150.
  mCellWidth = (width - 2 * kGridFrame) / s.mGridColumns;
  mCellHeight = (height - 2 * kGridFrame) / s.mGridRows;
  const int32 cells = s.mGridColumns * s.mGridRows;
  mCellCorners.assign(static_cast<std::size_t>(cells), {});
  mGridCells.clear();
  for (int32 row = 0; row < s.mGridRows; ++row) {
    for (int32 column = 0; column < s.mGridColumns; ++column) {
      GridCell cell;
      // Origins run left to right: with 152-pixel cells, x = 15, 167, 319, 471.
      cell.mOriginX = kGridFrame + column * mCellWidth;
      cell.mOriginY = kGridFrame + row * mCellHeight;
      // Row-major index, the same order as mGridCells and mCellCorners.
      cell.mIndex = column + row * s.mGridColumns;
      mGridCells.push_back(cell);
    }
  }
  // isInitialized tests this pointer, so detection is allowed only once initialize gets here.
  mExtractor = std::make_unique<BinaryDescriptorExtractor>(s.mCacheRotatedPatterns);
  // Border for tryAccept's first pass: the frame plus the caller's margin.
  mBorderX = marginX + kGridFrame;
  mBorderY = marginY + kGridFrame;
  return true;
}

void FastCornerDetector::runAVX2(
    std::pair<std::vector<CornerPoint>, std::vector<CornerPoint>>& corners,
    const GrayImage& view, uint8 threshold, bool scored) {
  OKA_PROFILE_BLOCK("OKAVision::FastCornerDetector::runAVX2");
  // Only the list chosen by `scored` is cleared and refilled.
  std::vector<CornerPoint>& out = scored ? corners.second : corners.first;
  out.clear();
  out.reserve(kReservedCorners);
  FastSearch(view, threshold, scored, out);
}

bool FastCornerDetector::detectOnLevels(const std::vector<GrayImage>& levels,
                                        const std::vector<double>& scales,
                                        const Eigen::Matrix3d* warp) {
  OKA_PROFILE_BLOCK("OKAVision::FastCornerDetector::detectOnPyramid");
  // Level indices are stored in the int8 mHighestLevel, so at most 127 levels (0..126) are
  // accepted.
  if (!isInitialized() || levels.empty() || levels.size() != scales.size() ||
      levels.size() > 127) {
    return false;
  }
  // Scales multiply coordinates in promotion and description, so each must be finite and positive.
  for (double scale : scales) {
    if (!std::isfinite(scale) || scale <= 0.0) return false;
  }
  const GrayImage& level0 = levels.front();
  if (level0.empty() || level0.width() != mSelectionMask.width() ||
      level0.height() != mSelectionMask.height()) {
    return false;
  }
  // This is the last check before the first reset below, so a failing call keeps the previous
  // result.
  if (warp != nullptr && !IsUsableWarp(*warp)) return false;

  // The mask starts empty each frame, and accepted points paint 255 into it.
  mSelectionMask.fill(PixelGray8{{0}});
  mLeftoverCorners.clear();
  mLeftoverMaskPositions.clear();
  // The last frame's descriptor lists are kept for this frame's points: one allocation fewer
  // per corner and frame.
  for (FeaturePoint& point : mFeaturePoints) {
    // Points whose list never allocated have nothing to give back.
    if (point.mDescriptors.capacity() == 0) continue;
    point.mDescriptors.clear();
    mSpareDescriptorLists.push_back(std::move(point.mDescriptors));
  }
  mFeaturePoints.clear();
  // One empty corner list per cell, written by the parallel cell searches below.
  mCellCorners.assign(mGridCells.size(), {});

  const int32 width = level0.width();
  const int32 height = level0.height();
  for (GridCell& cell : mGridCells) {
    // Each view is 6 pixels wider and taller than its cell. detectInCell searches from origin + 3
    // to origin + size - 3, so neighbouring cells' searched columns meet without overlap.
    int32 w = mCellWidth + 6;
    int32 h = mCellHeight + 6;
    // The last column or row is stretched or trimmed so its search ends at the frame. For width
    // 640, origin 471 and cell 152, 626 >= 625 gives w = 157, and the search runs from column 474
    // to 625 = 640 - 15.
    if (cell.mOriginX + mCellWidth + 3 >= width - kGridFrame) w = width - 12 - cell.mOriginX;
    if (cell.mOriginY + mCellHeight + 3 >= height - kGridFrame) h = height - 12 - cell.mOriginY;
    cell.mView = level0.getROI(cell.mOriginX, cell.mOriginY, w, h);
  }

  // One scored pass over level 0 at the lowest threshold a cell search can reach; every cell
  // then reads the corners of its thresholds from the map.
  {
    OKA_PROFILE_BLOCK("OKAVision::FastCornerDetector::runAVX2");
    // Scoring writes every pixel but the 3-pixel frame, which stays 0 from the allocation.
    if (mScoreMap.width() != width || mScoreMap.height() != height) {
      // The map is reused as long as the size is unchanged.
      mScoreMap.reallocate(width, height);
      mScoreMap.fill(PixelGray8{{0}});
    }
    // Every cell threshold is at least this floor, so the map holds every corner a cell can end up
    // wanting.
    const uint8 floor = lowestCellThreshold();
    const int32 bands = ThreadsFor(height, kMinRowsPerThread, mSettings.mThreadCount);
    // The row bounds height * band / bands split the rows exactly: 100 rows in 3 bands give 0-33,
    // 33-66 and 66-100.
    ParallelFor(bands, bands, [&](int32 band) {
      FastScoreMapRows(level0, floor, mScoreMap, height * band / bands,
                       height * (band + 1) / bands);
    });
  }
  const int32 cells = static_cast<int32>(mGridCells.size());
  // Each cell reads the shared score map and writes only its own slot of mCellCorners, so the
  // cells can run in parallel.
  ParallelFor(cells, mSettings.mThreadCount, [this](int32 i) {
    mCellCorners[static_cast<std::size_t>(i)] = detectInCell(mGridCells[static_cast<std::size_t>(i)]);
  });

  // Selection needs the cell corners, promotion needs the accepted points, and description needs
  // the levels promotion reached.
  if (warp != nullptr) {
    selectFeaturesWarped(*warp);
  } else {
    selectFeatures();
  }
  promoteLevels(levels, scales);
  if (mSettings.mComputeDescriptors) computeDescriptors(levels, scales);
  return true;
}

// The feature budget is split evenly over cells, rounded down, with at least 1 per cell: 2000
// features over 4 x 3 cells gives 166.
uint64 FastCornerDetector::cellQuota() const {
  const uint64 cells = static_cast<uint64>(mSettings.mGridColumns) *
                       static_cast<uint64>(mSettings.mGridRows);
  return std::max<uint64>(1, mSettings.mMaximumFeatures / std::max<uint64>(cells, 1));
}

uint8 FastCornerDetector::cellThreshold(uint64 wanted,
                                        const std::function<uint64(uint8)>& count,
                                        uint8* lowest) const {
  const Settings& s = mSettings;
  uint8 threshold = ThresholdByte(s.mFastThreshold);
  uint8 low = threshold;
  // Retries halve the FAST threshold without going below the minimum, and stop at the first
  // threshold that yields `wanted` corners. With 25, minimum 3 and 3 retries, the thresholds tried
  // are 12, 6 and 3.
  if (s.mAdaptiveThreshold && count(threshold) < wanted) {
    const int32 minimum = std::clamp(s.mMinimumThreshold, 0, 255);
    int32 halved = s.mFastThreshold >> 1;
    for (int32 retry = 0; retry < s.mThresholdRetries; ++retry) {
      threshold = ThresholdByte(std::max(minimum, halved));
      low = std::min(low, threshold);
      // Once halving falls below the minimum, the threshold is pinned there, so further retries
      // would only repeat it.
      if (halved < minimum || count(threshold) >= wanted) break;
      halved >>= 1;
    }
  }
  if (lowest != nullptr) *lowest = low;
  return threshold;
}

uint8 FastCornerDetector::lowestCellThreshold() const {
  uint8 lowest = 0;
  // A count that is always 0 never meets this target, so retries continue until they run out or
  // reach the minimum. `lowest` then ends at the bottom of the schedule: 3 with the default
  // settings.
  cellThreshold(std::numeric_limits<uint64>::max(), [](uint8) { return uint64{0}; }, &lowest);
  return lowest;
}

std::vector<CornerPoint> FastCornerDetector::detectInCell(const GridCell& cell) const {
  const GrayImage& view = cell.mView;
  // A view under 7 pixels has no pixel whose 3-pixel circle fits, so it yields no corners.
  if (view.empty() || view.width() < 7 || view.height() < 7) return {};
  // The scored searches of the view at each threshold keep the map's local maxima above it
  // (neighbours outside the view's searched rows and columns count 0).
  const int32 x0 = cell.mOriginX;
  const int32 y0 = cell.mOriginY;
  std::vector<CornerPoint> maxima;
  maxima.reserve(kReservedCorners);
  // The window is the view minus its 3-pixel rim, in score-map coordinates. Selection later adds
  // the cell origin to these maxima.
  FastLocalMaxima(mScoreMap, x0 + 3, y0 + 3, x0 + view.width() - 3, y0 + view.height() - 3, x0,
                  y0, maxima);
  std::array<uint64, 256> histogram{};
  // Scores are bytes, so 256 bins count every maximum.
  for (const CornerPoint& corner : maxima) ++histogram[static_cast<std::size_t>(corner.score)];
  std::array<uint64, 256> above{};  // above[t]: maxima scoring more than t
  // Suffix sums from the top: above[255] stays 0, and above[25] counts the maxima scoring 26 or
  // more.
  for (int32 t = 254; t >= 0; --t) {
    above[static_cast<std::size_t>(t)] =
        above[static_cast<std::size_t>(t) + 1] + histogram[static_cast<std::size_t>(t) + 1];
  }
  // Cell searches aim at twice the quota (332 with the default 166), since selection can still
  // reject corners to the mask or border.
  const uint8 threshold = cellThreshold(
      2 * cellQuota(), [&](uint8 t) { return above[t]; }, nullptr);
  // Descending score, equal scores in row order (a stable counting sort).
  std::array<uint64, 256> start{};
  uint64 position = 0;
  // Offsets are kept only for scores above the threshold, highest first. With 2 maxima at 40, 5 at
  // 30 and threshold 25: start[40] = 0, start[30] = 2, and the list holds 7.
  for (int32 score = 255; score > threshold; --score) {
    start[static_cast<std::size_t>(score)] = position;
    position += histogram[static_cast<std::size_t>(score)];
  }
  std::vector<CornerPoint> sorted(static_cast<std::size_t>(position));
  for (const CornerPoint& corner : maxima) {
    // Maxima at or below the final threshold are dropped. Visiting them in collection order keeps
    // ties in that order.
    if (corner.score <= threshold) continue;
    sorted[static_cast<std::size_t>(start[static_cast<std::size_t>(corner.score)]++)] = corner;
  }
  return sorted;
}

// Tests and marks the mask at (maskX, maskY), while the point keeps the corner's level-0 position.
// The two differ only in warped selection.
bool FastCornerDetector::tryAccept(const CornerPoint& corner, int32 maskX, int32 maskY,
                                   bool borderTest) {
  const int32 w = mSelectionMask.width();
  const int32 h = mSelectionMask.height();
  // Positions off the mask are rejected, including the -1 given to unmappable warped corners.
  if (maskX < 0 || maskY < 0 || maskX >= w || maskY >= h) return false;
  if (borderTest && (maskX < mBorderX || maskX >= w - mBorderX || maskY < mBorderY ||
                     maskY >= h - mBorderY)) {
    return false;
  }
  // A non-zero mask pixel lies inside the suppression square of an earlier acceptance.
  if (mSelectionMask.at(maskX, maskY)[0] != 0) return false;
  FeaturePoint point;
  point.mCornerX = corner.x;
  point.mCornerY = corner.y;
  point.mScore = corner.score;
  point.mX = corner.x;
  point.mY = corner.y;
  // Level 0 only, until promoteLevels raises it.
  point.mHighestLevel = 0;
  mFeaturePoints.push_back(std::move(point));
  markNeighbourhood(maskX, maskY);
  return true;
}

void FastCornerDetector::selectFeatures() {
  const uint64 quota = cellQuota();
  for (std::size_t c = 0; c < mGridCells.size(); ++c) {
    uint64 accepted = 0;
    // Each cell's list is already sorted by descending score, so the quota takes the strongest
    // corners the mask and border let through. Corners rejected by those tests are dropped;
    // corners past the quota are saved as leftovers.
    for (CornerPoint corner : mCellCorners[c]) {
      // Cell corners are relative to the cell origin. Adding it gives level-0 coordinates, which
      // here are also the mask position.
      corner.x += mGridCells[c].mOriginX;
      corner.y += mGridCells[c].mOriginY;
      if (accepted >= quota) {
        mLeftoverCorners.push_back(corner);
        mLeftoverMaskPositions.push_back({corner.x, corner.y});
      } else if (tryAccept(corner, corner.x, corner.y, true)) {
        ++accepted;
      }
    }
  }
  acceptLeftovers();
}

void FastCornerDetector::selectFeaturesWarped(const Eigen::Matrix3d& warp) {
  const uint64 quota = cellQuota();
  const int32 columns = mSettings.mGridColumns;
  const int32 rows = mSettings.mGridRows;
  std::vector<uint64> binCounts(static_cast<std::size_t>(columns) * rows, 0);
  // Bins split the mask's size evenly after subtracting the border. With width 640, 4 columns and
  // border 15, sx = 1/160, and u = 500 lands in bin trunc(485 / 160) = 3.
  const double sx = static_cast<double>(columns) / mSelectionMask.width();
  const double sy = static_cast<double>(rows) / mSelectionMask.height();
  const Eigen::Matrix3d inverse = warp.inverse();
  constexpr int32 kOutside = -1;
  for (std::size_t c = 0; c < mGridCells.size(); ++c) {
    for (CornerPoint corner : mCellCorners[c]) {
      corner.x += mGridCells[c].mOriginX;
      corner.y += mGridCells[c].mOriginY;
      // The inverse carries the level-0 corner into the frame the warp maps from. A zero z gives
      // infinities, which the validity test catches.
      const Eigen::Vector3d mapped = inverse * Eigen::Vector3d(corner.x, corner.y, 1.0);
      const double mu = mapped.x() / mapped.z();
      const double mv = mapped.y() / mapped.z();
      // Positions that do not map to an int32 pixel lie outside every mask.
      const bool valid = std::isfinite(mu) && std::isfinite(mv) && std::fabs(mu) < 1e9 &&
                         std::fabs(mv) < 1e9;
      // Unmappable corners take -1: it counts against bin 0 and always fails tryAccept's bounds
      // test.
      const int32 u = valid ? static_cast<int32>(mu) : kOutside;
      const int32 v = valid ? static_cast<int32>(mv) : kOutside;
      // Negative or distant positions clamp into the edge bins, so every corner counts against
      // some bin.
      const int32 binX = std::clamp(static_cast<int32>(std::min<double>(
                                        std::trunc(sx * (u - mBorderX)), columns - 1)),
                                    0, columns - 1);
      const int32 binY = std::clamp(
          static_cast<int32>(std::min<double>(std::trunc(sy * (v - mBorderY)), rows - 1)), 0,
          rows - 1);
      uint64& count = binCounts[static_cast<std::size_t>(binX + binY * columns)];
      // Counts are kept per bin of the warped frame, not per source cell, so one bin can draw on
      // the corners of several cells.
      if (count >= quota) {
        mLeftoverCorners.push_back(corner);
        // Leftovers keep their warped mask position for the second pass.
        mLeftoverMaskPositions.push_back({u, v});
      } else if (tryAccept(corner, u, v, true)) {
        ++count;
      }
    }
  }
  acceptLeftovers();
}

void FastCornerDetector::acceptLeftovers() {
  const uint64 maximum = mSettings.mMaximumFeatures;
  // A quota of 1 per cell can overshoot the maximum. With 20 cells and 10 features allowed, up to
  // 20 are accepted, and the first 10 in acceptance order are kept.
  if (mFeaturePoints.size() >= maximum) {
    mFeaturePoints.resize(static_cast<std::size_t>(maximum));
    return;
  }
  // Second pass: corners over their cell's quota, in collection order, without the border test.
  for (std::size_t i = 0; i < mLeftoverCorners.size() && mFeaturePoints.size() < maximum; ++i) {
    // Leftovers still face the mask, so any inside an accepted point's square stay out.
    tryAccept(mLeftoverCorners[i], mLeftoverMaskPositions[i].x, mLeftoverMaskPositions[i].y,
              false);
  }
}

void FastCornerDetector::markNeighbourhood(int32 x, int32 y) {
  // Marks a square of side 2r + 1, clipped to the mask: r = 4 at (2, 10) marks columns 0..6 of
  // rows 6..14. A negative radius leaves x1 below x0 and marks nothing.
  const int32 r = mSettings.mSuppressionRadius;
  const int32 x0 = std::max(x - r, 0);
  const int32 x1 = std::min(x + r, mSelectionMask.width() - 1);
  const int32 y0 = std::max(y - r, 0);
  const int32 y1 = std::min(y + r, mSelectionMask.height() - 1);
  if (x1 < x0) return;
  for (int32 yy = y0; yy <= y1; ++yy) {
    // One byte per grey pixel, so a row span is x1 - x0 + 1 contiguous bytes.
    std::memset(&mSelectionMask.row(yy)[x0][0], 255, static_cast<std::size_t>(x1 - x0 + 1));
  }
}

void FastCornerDetector::promoteLevels(const std::vector<GrayImage>& levels,
                                       const std::vector<double>& scales) {
  std::vector<CornerPoint> positions;
  std::vector<std::size_t> owners;
  // At each level, only points that reached the previous level are rescored, so a point's levels
  // always form an unbroken run from 0.
  for (std::size_t level = 1; level < levels.size(); ++level) {
    positions.clear();
    owners.clear();
    const double s = scales[level];
    for (std::size_t i = 0; i < mFeaturePoints.size(); ++i) {
      const FeaturePoint& point = mFeaturePoints[i];
      if (point.mHighestLevel < static_cast<int32>(level) - 1) continue;
      // Level coordinates are the level-0 position times the level's scale: (101, 57) at scale 0.5
      // becomes (50, 28).
      positions.push_back({ScaledCoordinate(point.mX, s), ScaledCoordinate(point.mY, s), 0});
      owners.push_back(i);
    }
    // Scores are written into positions in place. A point moves up only when its score exceeds the
    // minimum threshold.
    FastCornerScore(levels[level], positions, mSettings.mMinimumThreshold);
    for (std::size_t k = 0; k < positions.size(); ++k) {
      if (positions[k].score > mSettings.mMinimumThreshold) {
        mFeaturePoints[owners[k]].mHighestLevel = static_cast<int8>(level);
      }
    }
  }
}

void FastCornerDetector::computeDescriptors(const std::vector<GrayImage>& levels,
                                            const std::vector<double>& scales) {
  const BinaryDescriptorExtractor& extractor = *mExtractor;
  const bool cached = extractor.hasCache();
  const int32 count = static_cast<int32>(mFeaturePoints.size());
  // Spare lists go to points that have none, until the spares run out. Their capacity is reused,
  // and their contents are cleared in the loop below.
  for (FeaturePoint& point : mFeaturePoints) {
    if (mSpareDescriptorLists.empty()) break;
    if (point.mDescriptors.capacity() != 0) continue;
    point.mDescriptors = std::move(mSpareDescriptorLists.back());
    mSpareDescriptorLists.pop_back();
  }
  const int32 threads = ThreadsFor(count, kMinPointsPerThread, mSettings.mThreadCount);
  const int32 weakLimit = mSettings.mWeakBitLimit;
  // Each iteration writes only its own point and only reads the extractor and the levels, so
  // points are described in parallel.
  ParallelFor(count, threads, [&](int32 p) {
    FeaturePoint& point = mFeaturePoints[static_cast<std::size_t>(p)];
    point.mDescriptors.clear();
    point.mWeakBits = BinaryDescriptor();
    for (int32 level = 0; level <= point.mHighestLevel; ++level) {
      // Level 0 is read at scale 1, whatever scales[0] holds.
      const double s = level == 0 ? 1.0 : scales[static_cast<std::size_t>(level)];
      const int32 x = ScaledCoordinate(point.mX, s);
      const int32 y = ScaledCoordinate(point.mY, s);
      const GrayImage& image = levels[static_cast<std::size_t>(level)];
      BinaryDescriptor descriptor;
      // Without the cache, the plain compute is used. With the cache, level 0 also records weak
      // bits when a limit is set.
      const bool ok =
          !cached ? extractor.compute(image, x, y, descriptor)
          : level == 0 && weakLimit > 0
              ? extractor.computeCached(image, x, y, descriptor, point.mWeakBits, weakLimit)
              : extractor.computeCached(image, x, y, descriptor);
      // A failure stops the climb, so no higher level is tried. A failure at level 0 leaves the
      // list empty.
      if (!ok) {
        // The highest level names the last level that has a descriptor.
        point.mHighestLevel = static_cast<int8>(std::max(level - 1, 0));
        break;
      }
      point.mDescriptors.push_back(descriptor);
    }
  });
  // Points without any descriptor are removed, and remove_if keeps the rest in acceptance order.
  mFeaturePoints.erase(std::remove_if(mFeaturePoints.begin(), mFeaturePoints.end(),
                                      [](const FeaturePoint& p) { return p.mDescriptors.empty(); }),
                       mFeaturePoints.end());
}

bool FastCornerDetector::detect(const GrayImage& image, uint8 levels, double factor, bool preBlur,
                                const Eigen::Matrix3d* warp) {
  // These checks run before the pyramid is built, so a failing call leaves the previous result.
  if (!isInitialized() || image.empty() || image.width() != mSelectionMask.width() ||
      image.height() != mSelectionMask.height()) {
    return false;
  }
  if (warp != nullptr && !IsUsableWarp(*warp)) return false;
  GrayImagePyramid pyramid(levels, factor);
  if (!pyramid.build(image, preBlur, 5, 1.0, false)) return false;
  // The scale table has an entry per built level (one entry also for a 0-level request).
  const std::vector<GrayImage>& images = pyramid.getImages();
  std::vector<double> scales = pyramid.getScales();
  // Padding with 1.0 or trimming makes the lengths match, as detectOnLevels requires.
  scales.resize(images.size(), 1.0);
  return detectOnLevels(images, scales, warp);
}

}  // namespace OKAVision
