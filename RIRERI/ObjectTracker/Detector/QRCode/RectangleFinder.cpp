#include "RIRERI/ObjectTracker/Detector/QRCode/RectangleFinder.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <limits>

#include "OKAVision/Common/ByteWords.h"

namespace RIRERI {

using OKAVision::int32;
using OKAVision::load8;
using OKAVision::uint8;

namespace {

constexpr uint8 kDark = 0;
constexpr uint8 kLight = 255;

// Neighbour offsets, numbered 0 .. 7.
constexpr std::array<std::array<int32, 2>, 8> kOffsets{
    {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};

// Order in which the neighbours are tried, by the direction of the last step.
constexpr std::array<std::array<int32, 8>, 8> kSearchOrder{{{0, 1, 3, 5, 2, 4, 6, 7},
                                                            {1, 0, 2, 3, 4, 5, 6, 7},
                                                            {2, 1, 4, 7, 0, 3, 6, 5},
                                                            {3, 0, 5, 1, 6, 2, 4, 7},
                                                            {4, 2, 7, 1, 6, 5, 3, 0},
                                                            {5, 6, 3, 0, 7, 4, 1, 2},
                                                            {6, 5, 7, 4, 3, 0, 1, 2},
                                                            {7, 4, 6, 5, 2, 1, 3, 0}}};

// The corner test by gradient kinds (0 zero, 1 along x, 2 along y, 3 diagonal): bit
// 16 p + 4 c + n is set when it holds for previous p, current c and next n. It holds when p and c
// are axial along different axes, or p and n are, or p and c are diagonal and n is axial.
constexpr std::uint64_t rectangleCornerTable() {
  std::uint64_t table = 0;
  for (int p = 0; p < 4; ++p) {
    for (int c = 0; c < 4; ++c) {
      for (int n = 0; n < 4; ++n) {
        const auto crossesAxes = [](int a, int b) { return (a == 1 && b == 2) || (a == 2 && b == 1); };
        const bool axialN = n == 1 || n == 2;
        if (crossesAxes(p, c) || crossesAxes(p, n) || (p == 3 && c == 3 && axialN)) {
          table |= std::uint64_t{1} << (16 * p + 4 * c + n);
        }
      }
    }
  }
  return table;
}
constexpr std::uint64_t kRectangleCornerTable = rectangleCornerTable();

// Index of the point farthest from the line (a, b, c) on each side, ignoring points closer than
// 10 pixels; -1 for a side without a point. Ties keep the first point.
void farthestOnEachSide(const std::vector<Eigen::Vector2d>& points, double a, double b,
                        double c, int32& negative, int32& positive) {
  const double margin = 10.0 * std::sqrt(a * a + b * b);
  double bestNegative = 0.0;
  double bestPositive = 0.0;
  negative = -1;
  positive = -1;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double s = a * points[i].x() + b * points[i].y() + c;
    const double distance = std::abs(s);
    if (distance < margin) continue;
    if (s < 0.0) {
      if (negative < 0 || distance > std::trunc(bestNegative)) {
        bestNegative = distance;
        negative = static_cast<int32>(i);
      }
    } else if (positive < 0 || distance > std::trunc(bestPositive)) {
      bestPositive = distance;
      positive = static_cast<int32>(i);
    }
  }
}

}  // namespace

RectangleFinder::RectangleFinder(const RectangleFinderSettings& settings,
                                 const OKAVision::GrayImage& image,
                                 RectangleFinderWorkspace* workspace)
    : mImage(image),
      mPixels(image.empty() ? nullptr : &image.row(0)[0][0]),
      mStride(image.empty() ? 0 : image.stride()),
      mMinVertexDistance(settings.mMinVertexDistance),
      mMinContourPoints(settings.mMinContourPoints),
      // A frame lower than the stride interval still scans every row instead of stalling.
      mRowStep(settings.mScanLineStrideInterval > 0
                   ? std::max<int32>(1, image.height() / settings.mScanLineStrideInterval)
                   : 1),
      mWidth(image.width()),
      mHeight(image.height()),
      mCos2Slope(std::cos(settings.mLineSlopeThresholdRad) *
                 std::cos(settings.mLineSlopeThresholdRad)),
      mMinDiagonalSquared(settings.mMinDiagonalLength * settings.mMinDiagonalLength),
      mSlopeChangeLimit(settings.mSlopeChangeLimit),
      mMaxContourSteps(settings.mMaxContourSteps > 0 ? settings.mMaxContourSteps
                                                     : std::numeric_limits<OKAVision::int64>::max()),
      mStepsLeft(settings.mStepBudget > 0 ? settings.mStepBudget
                                          : std::numeric_limits<OKAVision::int64>::max()),
      mSearchBoxes(settings.mSearchBoxes) {
  mWorkspace = workspace != nullptr ? workspace : &mOwnWorkspace;
}

std::size_t RectangleFinder::run() {
  mRectangles.clear();
  scan();
  for (std::size_t i = 0; i < mContours.size(); ++i) {
    if (!passesTurnTest(mVertexLists[i])) continue;
    Corners corners;
    if (fitCorners(mContours[i], corners)) mRectangles.push_back(corners);
  }
  mContours.clear();
  mVertexLists.clear();
  return mRectangles.size();
}


void RectangleFinder::prepareMask() {
  RectangleFinderWorkspace& workspace = *mWorkspace;
  workspace.mMarked.clear();
  if (workspace.mStride == mStride && workspace.mWidth == mWidth && workspace.mHeight == mHeight) {
    return;
  }
  // The visited mask shares the image's row pitch, so one index serves both. Its frame (first
  // and last row and column) stays marked: the tracer never steps there, and the scan never
  // reads it.
  workspace.mVisited.assign(static_cast<std::size_t>(mStride) * static_cast<std::size_t>(mHeight), 0);
  std::vector<uint8>& visited = workspace.mVisited;
  for (int32 x = 0; x < mWidth; ++x) {
    visited[static_cast<std::size_t>(x)] = kLight;
    visited[static_cast<std::size_t>(mHeight - 1) * mStride + x] = kLight;
  }
  for (int32 y = 0; y < mHeight; ++y) {
    visited[static_cast<std::size_t>(y) * mStride] = kLight;
    visited[static_cast<std::size_t>(y) * mStride + mWidth - 1] = kLight;
  }
  workspace.mStride = mStride;
  workspace.mWidth = mWidth;
  workspace.mHeight = mHeight;
}

void RectangleFinder::scan() {
  if (mHeight <= 3 || mWidth <= 3) return;
  prepareMask();
  RectangleFinderWorkspace& workspace = *mWorkspace;
  // Until the marks are undone the mask counts as set up for no image, so a search cut short
  // (an allocation failure) leaves the next one to set it up afresh.
  const std::ptrdiff_t stride = workspace.mStride;
  workspace.mStride = 0;
  mVisited = workspace.mVisited.data();
  for (int32 n = 0; n < 8; ++n) {
    mNeighbourOffsets[static_cast<std::size_t>(n)] =
        kOffsets[static_cast<std::size_t>(n)][1] * mStride + kOffsets[static_cast<std::size_t>(n)][0];
  }
  for (std::size_t d = 0; d < 8; ++d) {
    for (std::size_t k = 0; k < 8; ++k) {
      mOrderedOffsets[d][k] = mNeighbourOffsets[static_cast<std::size_t>(kSearchOrder[d][k])];
    }
  }
  for (int32 y = 2; y < mHeight - 1 && mStepsLeft >= 0; y += mRowStep) {
    if (mSearchBoxes.empty()) {
      scanRow(y, 2, mWidth - 2);
      continue;
    }
    // The stretches of the row that the boxes cover, merged where they overlap.
    mStretches.clear();
    for (const RectangleFinderBox& box : mSearchBoxes) {
      if (box.mY0 > y || box.mY1 < y) continue;
      const int32 x0 = std::max<int32>(2, box.mX0);
      const int32 x1 = std::min<int32>(mWidth - 2, box.mX1);
      if (x0 <= x1) mStretches.push_back({x0, x1});
    }
    std::sort(mStretches.begin(), mStretches.end());
    int32 end = -1;  // the last column scanned on this row
    for (const auto& [x0, x1] : mStretches) {
      if (x1 <= end) continue;
      scanRow(y, std::max(x0, end + 1), x1);
      end = x1;
    }
  }
  for (const std::ptrdiff_t index : workspace.mMarked) mVisited[index] = 0;
  workspace.mMarked.clear();
  workspace.mStride = stride;
}

void RectangleFinder::scanRow(int32 y, int32 x0, int32 x1) {
  const uint8* row = mPixels + static_cast<std::ptrdiff_t>(y) * mStride;
  uint8* visitedRow = mVisited + static_cast<std::ptrdiff_t>(y) * mStride;
  bool inside = false;
  for (int32 x = x0; x <= x1 && mStepsLeft >= 0; ++x) {
    // Eight pixels at a time over stretches where nothing can happen: outside a shape, no
    // light pixel with a dark right neighbour; inside one, no visited pixel.
    if (x + 8 <= x1) {
      if (!inside) {
        const std::uint64_t here = load8(row + x);
        const std::uint64_t right = load8(row + x + 1);
        if ((here & ~right) == 0) {
          x += 7;
          continue;
        }
      } else if (load8(visitedRow + x) == 0) {
        x += 7;
        continue;
      }
    }
    if (!inside) {
      if (row[x] == kLight && row[x + 1] == kDark) {
        mark(static_cast<std::ptrdiff_t>(y) * mStride + x);
        inside = trace(x, y);
      }
    } else if (visitedRow[x] != 0) {
      inside = false;
    }
  }
}

inline bool RectangleFinder::cornerTest() const {
  return ((kRectangleCornerTable >> (16 * mPreviousGradient + 4 * mCurrentGradient + mNextGradient)) & 1) != 0;
}

bool RectangleFinder::trace(int32 sx, int32 sy) {
  // Traced into scratch lists that keep their storage; only accepted contours are copied.
  std::vector<Point>& points = mScratchPoints;
  std::vector<Point>& vertices = mScratchVertices;
  points.clear();
  vertices.clear();

  const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(sy) * mStride + sx;
  std::ptrdiff_t p = start;
  int32 px = sx;  // p's column and row, followed along so that no division is needed
  int32 py = sy;
  GradientKind pGradient = gradientAtIndex(start);
  std::ptrdiff_t previous = -1;  // no point visited before p yet
  int32 lastDirection = 7;
  bool firstStep = true;
  bool closed = false;
  // Steps this trace may take: the fewer of its own bound and what is left of the search's
  // budget. The budget is charged for every step begun within the trace's bound, so that one
  // cut short by the budget leaves it below zero.
  const OKAVision::int64 budget = std::min(mMaxContourSteps, mStepsLeft);
  OKAVision::int64 steps = 0;
  const uint8* visited = mVisited;
  const uint8* pixels = mPixels;
  while (!closed) {
    if (++steps > budget) break;  // given up as open
    int32 taken = -1;
    GradientKind next = 0;
    const std::array<std::ptrdiff_t, 8>& order = mOrderedOffsets[static_cast<std::size_t>(lastDirection)];
    for (int32 k = 0; k < 8; ++k) {
      const std::ptrdiff_t q = p + order[static_cast<std::size_t>(k)];
      if (q == start && q != previous) {
        // Start pixels lie inside the frame, so no frame test is needed.
        closed = true;
        next = gradientAtIndex(start);
        taken = k;
        break;
      }
      // One branch for both tests; the frame is marked visited.
      if (((visited[q] != 0) | (pixels[q] == kDark)) != 0) continue;
      next = gradientAtIndex(q);
      if (next == 0) continue;
      taken = k;
      break;
    }
    if (taken < 0) break;  // open contour
    mNextGradient = next;
    taken = kSearchOrder[static_cast<std::size_t>(lastDirection)][static_cast<std::size_t>(taken)];

    if (firstStep) {
      mPreviousGradient = pGradient;
      firstStep = false;
    } else {
      const Point point(static_cast<double>(px), static_cast<double>(py));
      points.push_back(point);
      mCurrentGradient = pGradient;
      if (cornerTest()) addVertex(vertices, point);
      mPreviousGradient = mCurrentGradient;
    }
    lastDirection = taken;
    previous = p;
    p += mNeighbourOffsets[static_cast<std::size_t>(taken)];
    px += kOffsets[static_cast<std::size_t>(taken)][0];
    py += kOffsets[static_cast<std::size_t>(taken)][1];
    pGradient = mNextGradient;
    mark(p);
  }
  mStepsLeft -= std::min(steps, mMaxContourSteps);
  if (closed && !vertices.empty() && points.size() >= 2) {
    mCurrentGradient = mNextGradient;
    mNextGradient = gradientAt(static_cast<int32>(points[1].x()), static_cast<int32>(points[1].y()));
    if (cornerTest()) addVertex(vertices, Point(sx, sy));
  }
  const bool accepted = closed && static_cast<int32>(points.size()) >= mMinContourPoints &&
                        vertices.size() >= 4;
  if (accepted) {
    mContours.push_back(points);
    mVertexLists.push_back(vertices);
  }
  return accepted;
}

void RectangleFinder::addVertex(std::vector<Point>& vertices, const Point& vertex) const {
  if (!vertices.empty()) {
    const auto cityBlock = [&](const Point& other) {
      return std::abs(vertex.x() - other.x()) + std::abs(vertex.y() - other.y());
    };
    if (!(cityBlock(vertices.back()) > mMinVertexDistance &&
          cityBlock(vertices.front()) > mMinVertexDistance)) {
      return;
    }
  }
  vertices.push_back(vertex);
}

bool RectangleFinder::passesTurnTest(const std::vector<Point>& vertices) const {
  const std::size_t n = vertices.size();
  int32 changes = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const Eigen::Vector2f previous = vertices[(j + n - 1) % n].cast<float>();
    const Eigen::Vector2f current = vertices[j].cast<float>();
    const Eigen::Vector2f next = vertices[(j + 1) % n].cast<float>();
    const Eigen::Vector2f a = current - previous;
    const Eigen::Vector2f b = next - current;
    const float dot = a.dot(b);
    if (dot * dot / (a.squaredNorm() * b.squaredNorm()) < mCos2Slope) {
      if (++changes > mSlopeChangeLimit) return false;
    }
  }
  return true;
}

bool RectangleFinder::fitCorners(const std::vector<Point>& points, Corners& corners) const {
  if (points.empty()) return false;
  const Point& a = points.front();
  std::size_t farthest = 0;
  OKAVision::int64 farthestSquared = -1;
  Eigen::Vector2d sum = Eigen::Vector2d::Zero();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto squared = static_cast<OKAVision::int64>((points[i] - a).squaredNorm());
    if (squared > farthestSquared) {
      farthestSquared = squared;
      farthest = i;
    }
    sum += points[i];
  }
  if (farthestSquared < mMinDiagonalSquared) return false;
  const Point& d = points[farthest];
  const float inverseCount = 1.0f / static_cast<float>(points.size());
  const Point g(static_cast<float>(sum.x()) * inverseCount,
                static_cast<float>(sum.y()) * inverseCount);

  int32 m = -1, l = -1;
  farthestOnEachSide(points, d.y() - g.y(), g.x() - d.x(), d.x() * g.y() - d.y() * g.x(), m, l);
  if (m < 0 || l < 0) return false;
  const Point& pm = points[static_cast<std::size_t>(m)];
  const Point& pl = points[static_cast<std::size_t>(l)];
  int32 v = -1, u = -1;
  farthestOnEachSide(points, pm.y() - pl.y(), pl.x() - pm.x(), pl.y() * pm.x() - pl.x() * pm.y(),
                     v, u);
  if (v < 0 || u < 0) return false;
  corners = {pm, points[static_cast<std::size_t>(v)], pl, points[static_cast<std::size_t>(u)]};
  return true;
}

}  // namespace RIRERI
