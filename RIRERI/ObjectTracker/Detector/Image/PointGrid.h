#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cstddef>
#include <vector>

#include "OKAVision/Common/Types.h"

namespace RIRERI {

// Frame points bucketed into square cells, for the points within a distance of a place without
// a pass over all of them.
class PointGrid {
 public:
  // Buckets the points listed at `indices` (positions in `points`; non-finite ones are left out)
  // into cells at least `cellSize` wide, at most 256 per side over the points' extent, so that
  // far-flung points make the cells grow instead of their count. A non-positive or non-finite
  // `cellSize` gives an empty grid.
  PointGrid(const std::vector<Eigen::Vector2d>& points,
            const std::vector<OKAVision::uint64>& indices, double cellSize);

  // Calls visit(index, squaredDistance) for each bucketed point within `radius` of `centre`
  // (index as listed at construction), in no particular order.
  template <typename Visit>
  void forEachWithin(const Eigen::Vector2d& centre, double radius, Visit&& visit) const;

  // Calls visit(first, last) for each run of entries [first, last) in the cells that meet the
  // square of half side `radius` around `centre`, one run per cell row, top row first: the
  // entries forEachWithin visits, in its order, among others farther off. Entries are numbered
  // 0 .. size() - 1 in cell order.
  template <typename Visit>
  void forEachRunNear(const Eigen::Vector2d& centre, double radius, Visit&& visit) const;

  std::size_t size() const { return mEntries.size(); }
  // Index (as listed at construction) of entry `e` (below size()).
  OKAVision::uint64 indexOf(std::size_t e) const { return mEntries[e].mIndex; }

 private:
  struct Entry {
    double mX;
    double mY;
    OKAVision::uint64 mIndex;
  };

  // Cell column (or row) of coordinate `v` on an axis starting at `origin`, clamped to the grid.
  OKAVision::int64 cellOf(double v, double origin, OKAVision::int64 cells) const;

  double mMinX = 0.0;
  double mMinY = 0.0;
  double mCell = 1.0;
  OKAVision::int64 mColumns = 0;
  OKAVision::int64 mRows = 0;
  std::vector<OKAVision::uint32> mCellStart;  // cell c holds mEntries[mCellStart[c], [c + 1])
  std::vector<Entry> mEntries;
};

template <typename Visit>
void PointGrid::forEachRunNear(const Eigen::Vector2d& centre, double radius, Visit&& visit) const {
  if (mEntries.empty() || !(radius >= 0.0) || !centre.allFinite()) return;
  const OKAVision::int64 left = cellOf(centre.x() - radius, mMinX, mColumns);
  const OKAVision::int64 right = cellOf(centre.x() + radius, mMinX, mColumns);
  const OKAVision::int64 top = cellOf(centre.y() - radius, mMinY, mRows);
  const OKAVision::int64 bottom = cellOf(centre.y() + radius, mMinY, mRows);
  for (OKAVision::int64 row = top; row <= bottom; ++row) {
    const std::size_t rowStart = static_cast<std::size_t>(row * mColumns);
    visit(mCellStart[rowStart + static_cast<std::size_t>(left)],
          mCellStart[rowStart + static_cast<std::size_t>(right) + 1]);
  }
}

template <typename Visit>
void PointGrid::forEachWithin(const Eigen::Vector2d& centre, double radius, Visit&& visit) const {
  const double radiusSquared = radius * radius;
  forEachRunNear(centre, radius, [&](OKAVision::uint32 first, OKAVision::uint32 last) {
    for (OKAVision::uint32 e = first; e < last; ++e) {
      const Entry& entry = mEntries[e];
      const double dx = entry.mX - centre.x();
      const double dy = entry.mY - centre.y();
      const double squared = dx * dx + dy * dy;
      if (squared <= radiusSquared) visit(entry.mIndex, squared);
    }
  });
}

}  // namespace RIRERI
