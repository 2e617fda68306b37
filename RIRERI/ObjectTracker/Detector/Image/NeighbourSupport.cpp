#include "RIRERI/ObjectTracker/Detector/Image/NeighbourSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace RIRERI {

using OKAVision::int64;
using OKAVision::uint32;

namespace {

// Frame positions beyond this are no camera corners (and would overflow the cell arithmetic).
constexpr double kMaxFrameCoordinate = 1e9;

bool Usable(const SupportPoint& p) {
  return std::isfinite(p.mScale) && p.mScale > 0.0 && p.mFrame.allFinite() &&
         p.mFrame.cwiseAbs().maxCoeff() < kMaxFrameCoordinate && p.mPlane.allFinite();
}

// A usable point in cell order.
struct Entry {
  double frameX, frameY, planeX, planeY;
  double inverseScaleSquared;  // 1 / scale^2
  double scale;
  uint32 index;
};

}  // namespace

std::vector<uint32> NeighbourSupport(const std::vector<SupportPoint>& points, double radius,
                                     double tolerance) {
  std::vector<uint32> support(points.size(), 0);
  if (points.size() < 2 || !(radius > 0.0) || !std::isfinite(radius) || !(tolerance >= 1.0) ||
      !std::isfinite(tolerance)) {
    return support;
  }
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  double minX = kInfinity, minY = kInfinity, maxX = -kInfinity, maxY = -kInfinity;
  for (const SupportPoint& p : points) {
    if (!Usable(p)) continue;
    minX = std::min(minX, p.mFrame.x());
    maxX = std::max(maxX, p.mFrame.x());
    minY = std::min(minY, p.mFrame.y());
    maxY = std::max(maxY, p.mFrame.y());
  }
  if (!(minX <= maxX)) return support;  // no usable point
  // Radius-sized cells over the points' frame extent, so that a point's neighbours lie in the
  // 3 x 3 cells around its own; far-flung points make the cells grow instead of their count.
  constexpr int64 kMaxCellsPerSide = 256;
  const double cell = std::max({radius, (maxX - minX) / static_cast<double>(kMaxCellsPerSide - 1),
                                (maxY - minY) / static_cast<double>(kMaxCellsPerSide - 1)});
  const int64 columns = static_cast<int64>((maxX - minX) / cell) + 1;
  const int64 rows = static_cast<int64>((maxY - minY) / cell) + 1;
  auto cellOf = [&](const Eigen::Vector2d& f) {
    const int64 cx = std::min<int64>(static_cast<int64>((f.x() - minX) / cell), columns - 1);
    const int64 cy = std::min<int64>(static_cast<int64>((f.y() - minY) / cell), rows - 1);
    return cy * columns + cx;
  };
  // Counting sort of the usable points by cell: cell c holds entries [start[c], start[c + 1]).
  std::vector<uint32> start(static_cast<std::size_t>(columns * rows + 1), 0);
  for (const SupportPoint& p : points) {
    if (Usable(p)) ++start[static_cast<std::size_t>(cellOf(p.mFrame) + 1)];
  }
  for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  std::vector<Entry> entries(start.back());
  {
    std::vector<uint32> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const SupportPoint& p = points[i];
      if (!Usable(p)) continue;
      entries[next[static_cast<std::size_t>(cellOf(p.mFrame))]++] = {
          p.mFrame.x(), p.mFrame.y(), p.mPlane.x(), p.mPlane.y(),
          1.0 / (p.mScale * p.mScale), p.mScale, static_cast<uint32>(i)};
    }
  }
  const double radiusSquared = radius * radius;
  const double toleranceSquared = tolerance * tolerance;
  for (int64 cy = 0; cy < rows; ++cy) {
    for (int64 cx = 0; cx < columns; ++cx) {
      const std::size_t own = static_cast<std::size_t>(cy * columns + cx);
      for (uint32 a = start[own]; a < start[own + 1]; ++a) {
        const Entry& e = entries[a];
        const double largestScale = e.scale * tolerance;
        uint32 count = 0;
        for (int64 y = std::max<int64>(cy - 1, 0); y <= std::min(cy + 1, rows - 1); ++y) {
          const std::size_t first = static_cast<std::size_t>(y * columns);
          const std::size_t left = static_cast<std::size_t>(std::max<int64>(cx - 1, 0));
          const std::size_t right = static_cast<std::size_t>(std::min(cx + 1, columns - 1));
          const uint32 begin = start[first + left];
          const uint32 end = start[first + right + 1];
          // Every test is evaluated and the outcomes combined without branches: about a third
          // of the candidates pass the radius test, a branch on it is mispredicted too often.
          // Values are finite (Usable), so each test equals the negation of its rejection.
          for (uint32 b = begin; b < end; ++b) {
            const Entry& o = entries[b];
            const double dx = o.frameX - e.frameX;
            const double dy = o.frameY - e.frameY;
            const double frameSquared = dx * dx + dy * dy;
            const double expectedSquared = frameSquared * e.inverseScaleSquared;
            const double px = o.planeX - e.planeX;
            const double py = o.planeY - e.planeY;
            const double planeSquared = px * px + py * py;
            // The same corner matched twice (closer than a pixel) is no independent evidence.
            const bool near = (frameSquared >= 1.0) & (frameSquared <= radiusSquared);
            const bool alike = (o.scale * tolerance >= e.scale) & (o.scale <= largestScale);
            const bool agrees = (planeSquared * toleranceSquared >= expectedSquared) &
                                (planeSquared <= expectedSquared * toleranceSquared);
            count += static_cast<uint32>(near & alike & agrees);
          }
        }
        support[e.index] = count;
      }
    }
  }
  return support;
}

}  // namespace RIRERI
