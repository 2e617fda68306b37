#include "RIRERI/ObjectTracker/Detector/Image/NeighbourSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <immintrin.h>

#include "OKAVision/Common/CpuFeatures.h"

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

// The usable points in cell order, one array per value, so that a run of candidates is read
// four at a time.
struct Columns {
  std::vector<double> frameX, frameY, planeX, planeY, scale;
  std::vector<uint32> index;

  void resize(std::size_t n) {
    for (std::vector<double>* v : {&frameX, &frameY, &planeX, &planeY, &scale}) v->resize(n);
    index.resize(n);
  }
};

// The point whose support is counted, with the values its tests use.
struct Counted {
  double frameX, frameY, planeX, planeY;
  double inverseScaleSquared;  // 1 / scale^2
  double scale;
  double largestScale;  // scale * tolerance
  double radiusSquared, tolerance, toleranceSquared;
};

// Agreeing candidates among values begin .. end - 1. Every test is evaluated and the outcomes
// combined without branches: about a third of the candidates pass the radius test, a branch on
// it is mispredicted too often. Values are finite (Usable), so each test equals the negation of
// its rejection.
uint32 CountAgreeingPlain(const Columns& c, uint32 begin, uint32 end, const Counted& e) {
  uint32 count = 0;
  for (uint32 b = begin; b < end; ++b) {
    const double dx = c.frameX[b] - e.frameX;
    const double dy = c.frameY[b] - e.frameY;
    const double frameSquared = dx * dx + dy * dy;
    const double expectedSquared = frameSquared * e.inverseScaleSquared;
    const double px = c.planeX[b] - e.planeX;
    const double py = c.planeY[b] - e.planeY;
    const double planeSquared = px * px + py * py;
    // The same corner matched twice (closer than a pixel) is no independent evidence.
    const bool near = (frameSquared >= 1.0) & (frameSquared <= e.radiusSquared);
    const bool alike = (c.scale[b] * e.tolerance >= e.scale) & (c.scale[b] <= e.largestScale);
    const bool agrees = (planeSquared * e.toleranceSquared >= expectedSquared) &
                        (planeSquared <= expectedSquared * e.toleranceSquared);
    count += static_cast<uint32>(near & alike & agrees);
  }
  return count;
}

// CountAgreeingPlain four candidates at a time: the same operations per lane, in the same order
// (no fused multiply-add), so the same counts; the last candidates of the run go through the
// plain loop.
__attribute__((target("avx2"))) uint32 CountAgreeingAvx2(const Columns& c, uint32 begin,
                                                         uint32 end, const Counted& e) {
  const __m256d frameX = _mm256_set1_pd(e.frameX), frameY = _mm256_set1_pd(e.frameY);
  const __m256d planeX = _mm256_set1_pd(e.planeX), planeY = _mm256_set1_pd(e.planeY);
  const __m256d inverseScaleSquared = _mm256_set1_pd(e.inverseScaleSquared);
  const __m256d scale = _mm256_set1_pd(e.scale), largestScale = _mm256_set1_pd(e.largestScale);
  const __m256d one = _mm256_set1_pd(1.0), radiusSquared = _mm256_set1_pd(e.radiusSquared);
  const __m256d tolerance = _mm256_set1_pd(e.tolerance);
  const __m256d toleranceSquared = _mm256_set1_pd(e.toleranceSquared);
  uint32 count = 0;
  uint32 b = begin;
  for (; b + 4 <= end; b += 4) {
    const __m256d dx = _mm256_sub_pd(_mm256_loadu_pd(&c.frameX[b]), frameX);
    const __m256d dy = _mm256_sub_pd(_mm256_loadu_pd(&c.frameY[b]), frameY);
    const __m256d frameSquared = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
    const __m256d expectedSquared = _mm256_mul_pd(frameSquared, inverseScaleSquared);
    const __m256d px = _mm256_sub_pd(_mm256_loadu_pd(&c.planeX[b]), planeX);
    const __m256d py = _mm256_sub_pd(_mm256_loadu_pd(&c.planeY[b]), planeY);
    const __m256d planeSquared = _mm256_add_pd(_mm256_mul_pd(px, px), _mm256_mul_pd(py, py));
    const __m256d other = _mm256_loadu_pd(&c.scale[b]);
    __m256d pass = _mm256_and_pd(_mm256_cmp_pd(frameSquared, one, _CMP_GE_OQ),
                                 _mm256_cmp_pd(frameSquared, radiusSquared, _CMP_LE_OQ));
    pass = _mm256_and_pd(pass, _mm256_cmp_pd(_mm256_mul_pd(other, tolerance), scale, _CMP_GE_OQ));
    pass = _mm256_and_pd(pass, _mm256_cmp_pd(other, largestScale, _CMP_LE_OQ));
    pass = _mm256_and_pd(pass, _mm256_cmp_pd(_mm256_mul_pd(planeSquared, toleranceSquared),
                                             expectedSquared, _CMP_GE_OQ));
    pass = _mm256_and_pd(pass, _mm256_cmp_pd(planeSquared,
                                             _mm256_mul_pd(expectedSquared, toleranceSquared),
                                             _CMP_LE_OQ));
    count += static_cast<uint32>(__builtin_popcount(
        static_cast<unsigned>(_mm256_movemask_pd(pass))));
  }
  return count + CountAgreeingPlain(c, b, end, e);
}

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
  const int64 cellColumns = static_cast<int64>((maxX - minX) / cell) + 1;
  const int64 rows = static_cast<int64>((maxY - minY) / cell) + 1;
  auto cellOf = [&](const Eigen::Vector2d& f) {
    const int64 cx = std::min<int64>(static_cast<int64>((f.x() - minX) / cell), cellColumns - 1);
    const int64 cy = std::min<int64>(static_cast<int64>((f.y() - minY) / cell), rows - 1);
    return cy * cellColumns + cx;
  };
  // Counting sort of the usable points by cell: cell c holds entries [start[c], start[c + 1]).
  std::vector<uint32> start(static_cast<std::size_t>(cellColumns * rows + 1), 0);
  for (const SupportPoint& p : points) {
    if (Usable(p)) ++start[static_cast<std::size_t>(cellOf(p.mFrame) + 1)];
  }
  for (std::size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
  Columns values;
  values.resize(start.back());
  {
    std::vector<uint32> next(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < points.size(); ++i) {
      const SupportPoint& p = points[i];
      if (!Usable(p)) continue;
      const uint32 at = next[static_cast<std::size_t>(cellOf(p.mFrame))]++;
      values.frameX[at] = p.mFrame.x();
      values.frameY[at] = p.mFrame.y();
      values.planeX[at] = p.mPlane.x();
      values.planeY[at] = p.mPlane.y();
      values.scale[at] = p.mScale;
      values.index[at] = static_cast<uint32>(i);
    }
  }
  const bool avx2 = OKAVision::UseAvx2();
  Counted e;
  e.radiusSquared = radius * radius;
  e.tolerance = tolerance;
  e.toleranceSquared = tolerance * tolerance;
  for (int64 cy = 0; cy < rows; ++cy) {
    for (int64 cx = 0; cx < cellColumns; ++cx) {
      const std::size_t own = static_cast<std::size_t>(cy * cellColumns + cx);
      for (uint32 a = start[own]; a < start[own + 1]; ++a) {
        e.frameX = values.frameX[a];
        e.frameY = values.frameY[a];
        e.planeX = values.planeX[a];
        e.planeY = values.planeY[a];
        e.scale = values.scale[a];
        e.inverseScaleSquared = 1.0 / (e.scale * e.scale);
        e.largestScale = e.scale * tolerance;
        uint32 count = 0;
        for (int64 y = std::max<int64>(cy - 1, 0); y <= std::min(cy + 1, rows - 1); ++y) {
          const std::size_t first = static_cast<std::size_t>(y * cellColumns);
          const std::size_t left = static_cast<std::size_t>(std::max<int64>(cx - 1, 0));
          const std::size_t right = static_cast<std::size_t>(std::min(cx + 1, cellColumns - 1));
          const uint32 begin = start[first + left];
          const uint32 end = start[first + right + 1];
          count += avx2 ? CountAgreeingAvx2(values, begin, end, e)
                        : CountAgreeingPlain(values, begin, end, e);
        }
        support[values.index[a]] = count;
      }
    }
  }
  return support;
}

}  // namespace RIRERI
