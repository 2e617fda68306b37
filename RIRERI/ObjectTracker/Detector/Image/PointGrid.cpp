/*
 * Builds the grid as a counting sort. One pass finds the finite points' bounds, a second counts
 * entries per cell into mCellStart, and a prefix sum turns the counts into starts. A third pass
 * places each point at its cell's next free slot. cellOf maps a coordinate to a clamped cell and
 * is shared with the queries.
 */
#include "RIRERI/ObjectTracker/Detector/Image/PointGrid.h"

#include <cmath>
#include <limits>

namespace RIRERI {

using OKAVision::int64;
using OKAVision::uint32;
using OKAVision::uint64;

namespace {

constexpr int64 kMaxCellsPerSide = 256;

}  // namespace

PointGrid::PointGrid(const std::vector<Eigen::Vector2d>& points, const std::vector<uint64>& indices,
                     double cellSize) {
  if (!(cellSize > 0.0) || !std::isfinite(cellSize)) return;
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  double maxX = -kInfinity, maxY = -kInfinity;
  mMinX = kInfinity;
  mMinY = kInfinity;
  std::size_t count = 0;
  for (uint64 i : indices) {
    if (i >= points.size() || !points[i].allFinite()) continue;
    mMinX = std::min(mMinX, points[i].x());
    mMinY = std::min(mMinY, points[i].y());
    maxX = std::max(maxX, points[i].x());
    maxY = std::max(maxY, points[i].y());
    ++count;
  }
  if (count == 0) return;
  // Widens the cells so the extent spans at most 256 per side. For example, an x extent of 2550
  // with cellSize 1 gives cells of 10 and 2550 / 10 + 1 = 256 columns.
  mCell = std::max({cellSize, (maxX - mMinX) / static_cast<double>(kMaxCellsPerSide - 1),
                    (maxY - mMinY) / static_cast<double>(kMaxCellsPerSide - 1)});
  if (!std::isfinite(mCell)) return;  // an extent beyond the doubles' range
  mColumns = static_cast<int64>((maxX - mMinX) / mCell) + 1;
  mRows = static_cast<int64>((maxY - mMinY) / mCell) + 1;
  // Counting sort by cell, row-major, so that a row's run of cells is one run of entries.
  mCellStart.assign(static_cast<std::size_t>(mColumns * mRows + 1), 0);
  const auto cellIndex = [&](const Eigen::Vector2d& p) {
    return static_cast<std::size_t>(cellOf(p.y(), mMinY, mRows) * mColumns +
                                    cellOf(p.x(), mMinX, mColumns));
  };
  for (uint64 i : indices) {
    if (i < points.size() && points[i].allFinite()) ++mCellStart[cellIndex(points[i]) + 1];
  }
  for (std::size_t c = 1; c < mCellStart.size(); ++c) mCellStart[c] += mCellStart[c - 1];
  mEntries.resize(count);
  // Write cursor per cell, starting at each cell's first slot.
  std::vector<uint32> next(mCellStart.begin(), mCellStart.end() - 1);
  for (uint64 i : indices) {
    if (i >= points.size() || !points[i].allFinite()) continue;
    mEntries[next[cellIndex(points[i])]++] = {points[i].x(), points[i].y(), i};
  }
}

int64 PointGrid::cellOf(double v, double origin, int64 cells) const {
  const double cell = std::floor((v - origin) / mCell);
  // Coordinates before the origin clamp to the first cell.
  if (!(cell > 0.0)) return 0;  // also NaN
  return cell >= static_cast<double>(cells - 1) ? cells - 1 : static_cast<int64>(cell);
}

}  // namespace RIRERI
