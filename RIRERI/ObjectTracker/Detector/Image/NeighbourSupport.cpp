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

// The usable points among points[first, last) in radius-sized cells over their frame extent, so
// that a point's neighbours lie in the 3 x 3 cells around its own; far-flung points make the
// cells grow instead of their count.
class SupportCells {
 public:
  SupportCells(const std::vector<SupportPoint>& points, std::size_t first, std::size_t last,
               double radius) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    double maxX = -kInfinity, maxY = -kInfinity;
    for (std::size_t i = first; i < last; ++i) {
      const SupportPoint& p = points[i];
      if (!Usable(p)) continue;
      mMinX = std::min(mMinX, p.mFrame.x());
      maxX = std::max(maxX, p.mFrame.x());
      mMinY = std::min(mMinY, p.mFrame.y());
      maxY = std::max(maxY, p.mFrame.y());
    }
    if (!(mMinX <= maxX)) return;  // no usable point
    constexpr int64 kMaxCellsPerSide = 256;
    mCell = std::max({radius, (maxX - mMinX) / static_cast<double>(kMaxCellsPerSide - 1),
                      (maxY - mMinY) / static_cast<double>(kMaxCellsPerSide - 1)});
    mColumns = static_cast<int64>((maxX - mMinX) / mCell) + 1;
    mRows = static_cast<int64>((maxY - mMinY) / mCell) + 1;
    // Counting sort of the usable points by cell: cell c holds entries [start[c], start[c + 1]).
    mStart.assign(static_cast<std::size_t>(mColumns * mRows + 1), 0);
    for (std::size_t i = first; i < last; ++i) {
      if (Usable(points[i])) ++mStart[cellOf(points[i].mFrame) + 1];
    }
    for (std::size_t c = 1; c < mStart.size(); ++c) mStart[c] += mStart[c - 1];
    mValues.resize(mStart.back());
    std::vector<uint32> next(mStart.begin(), mStart.end() - 1);
    for (std::size_t i = first; i < last; ++i) {
      const SupportPoint& p = points[i];
      if (!Usable(p)) continue;
      const uint32 at = next[cellOf(p.mFrame)]++;
      mValues.frameX[at] = p.mFrame.x();
      mValues.frameY[at] = p.mFrame.y();
      mValues.planeX[at] = p.mPlane.x();
      mValues.planeY[at] = p.mPlane.y();
      mValues.scale[at] = p.mScale;
      mValues.index[at] = static_cast<uint32>(i);
    }
  }

  bool empty() const { return mStart.empty(); }
  int64 columns() const { return mColumns; }
  int64 rows() const { return mRows; }
  const Columns& values() const { return mValues; }
  // Entries of cell (cx, cy): [first, last) of values().
  uint32 cellBegin(int64 cx, int64 cy) const { return mStart[cellIndex(cx, cy)]; }
  uint32 cellEnd(int64 cx, int64 cy) const { return mStart[cellIndex(cx, cy) + 1]; }

  // The points held that agree with `e`, whose own cell (clamped to the grid) is (cx, cy).
  uint32 countAgreeing(const Counted& e, int64 cx, int64 cy, bool avx2) const {
    uint32 count = 0;
    const std::size_t left = static_cast<std::size_t>(std::max<int64>(cx - 1, 0));
    const std::size_t right = static_cast<std::size_t>(std::min(cx + 1, mColumns - 1));
    for (int64 y = std::max<int64>(cy - 1, 0); y <= std::min(cy + 1, mRows - 1); ++y) {
      const std::size_t row = static_cast<std::size_t>(y * mColumns);
      const uint32 begin = mStart[row + left];
      const uint32 end = mStart[row + right + 1];
      count += avx2 ? CountAgreeingAvx2(mValues, begin, end, e)
                    : CountAgreeingPlain(mValues, begin, end, e);
    }
    return count;
  }

  // The cell column of `x` (or row of `y`), clamped to the grid: a point outside it has its
  // neighbours, if any, in the border cells next to where it lies.
  int64 columnOf(double x) const { return clampedCell((x - mMinX) / mCell, mColumns); }
  int64 rowOf(double y) const { return clampedCell((y - mMinY) / mCell, mRows); }

 private:
  static int64 clampedCell(double v, int64 cells) {
    if (!(v > 0.0)) return 0;
    return v >= static_cast<double>(cells - 1) ? cells - 1 : static_cast<int64>(v);
  }
  std::size_t cellIndex(int64 cx, int64 cy) const {
    return static_cast<std::size_t>(cy * mColumns + cx);
  }
  std::size_t cellOf(const Eigen::Vector2d& f) const {
    return cellIndex(columnOf(f.x()), rowOf(f.y()));
  }

  double mMinX = std::numeric_limits<double>::infinity();
  double mMinY = std::numeric_limits<double>::infinity();
  double mCell = 1.0;
  int64 mColumns = 0;
  int64 mRows = 0;
  std::vector<uint32> mStart;
  Columns mValues;
};

// The test values of counted point `p` (usable).
Counted CountedOf(const SupportPoint& p, double radius, double tolerance) {
  Counted e;
  e.frameX = p.mFrame.x();
  e.frameY = p.mFrame.y();
  e.planeX = p.mPlane.x();
  e.planeY = p.mPlane.y();
  e.scale = p.mScale;
  e.inverseScaleSquared = 1.0 / (e.scale * e.scale);
  e.largestScale = e.scale * tolerance;
  e.radiusSquared = radius * radius;
  e.tolerance = tolerance;
  e.toleranceSquared = tolerance * tolerance;
  return e;
}

bool SupportOptionsUsable(double radius, double tolerance) {
  return radius > 0.0 && std::isfinite(radius) && tolerance >= 1.0 && std::isfinite(tolerance);
}

}  // namespace

std::vector<uint32> NeighbourSupport(const std::vector<SupportPoint>& points, double radius,
                                     double tolerance) {
  std::vector<uint32> support(points.size(), 0);
  if (points.size() < 2 || !SupportOptionsUsable(radius, tolerance)) return support;
  const SupportCells cells(points, 0, points.size(), radius);
  if (cells.empty()) return support;
  const bool avx2 = OKAVision::UseAvx2();
  const Columns& values = cells.values();
  // Cell by cell, so that the neighbouring cells of consecutive points stay in the cache.
  for (int64 cy = 0; cy < cells.rows(); ++cy) {
    for (int64 cx = 0; cx < cells.columns(); ++cx) {
      for (uint32 a = cells.cellBegin(cx, cy); a < cells.cellEnd(cx, cy); ++a) {
        const uint32 index = values.index[a];
        support[index] =
            cells.countAgreeing(CountedOf(points[index], radius, tolerance), cx, cy, avx2);
      }
    }
  }
  return support;
}

void ExtendNeighbourSupport(const std::vector<SupportPoint>& points, std::size_t counted,
                            double radius, double tolerance, std::vector<uint32>& support) {
  if (counted == 0 || counted > points.size() || support.size() != counted) {
    support = NeighbourSupport(points, radius, tolerance);
    return;
  }
  support.resize(points.size(), 0);
  if (counted == points.size() || !SupportOptionsUsable(radius, tolerance)) return;
  const bool avx2 = OKAVision::UseAvx2();
  // The points counted before gain the agreeing ones among the added points.
  const SupportCells added(points, counted, points.size(), radius);
  if (added.empty()) return;
  for (std::size_t i = 0; i < counted; ++i) {
    const SupportPoint& p = points[i];
    if (!Usable(p)) continue;
    support[i] += added.countAgreeing(CountedOf(p, radius, tolerance), added.columnOf(p.mFrame.x()),
                                      added.rowOf(p.mFrame.y()), avx2);
  }
  // The added points are counted among all.
  const SupportCells all(points, 0, points.size(), radius);
  for (std::size_t i = counted; i < points.size(); ++i) {
    const SupportPoint& p = points[i];
    if (!Usable(p)) continue;
    support[i] = all.countAgreeing(CountedOf(p, radius, tolerance), all.columnOf(p.mFrame.x()),
                                   all.rowOf(p.mFrame.y()), avx2);
  }
}

}  // namespace RIRERI
