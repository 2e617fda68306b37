#include "RIRERI/ObjectTracker/Detector/QRCode/RectangleFinder.h"

#include <cmath>
#include <cstdlib>

#include <algorithm>
#include <limits>

namespace RIRERI {

using OKAVision::int32;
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

bool isAxial(const std::array<int32, 2>& g) { return (g[0] != 0) != (g[1] != 0); }
bool isDiagonal(const std::array<int32, 2>& g) { return g[0] != 0 && g[1] != 0; }

// Exactly one of two axial gradients points along x.
bool crossesAxes(const std::array<int32, 2>& a, const std::array<int32, 2>& b) {
  return isAxial(a) && isAxial(b) && ((a[0] != 0) != (b[0] != 0));
}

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
                                 const OKAVision::GrayImage& image)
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
                                          : std::numeric_limits<OKAVision::int64>::max()) {}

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


void RectangleFinder::scan() {
  if (mHeight <= 3 || mWidth <= 3) return;
  mVisited.assign(static_cast<std::size_t>(mWidth) * static_cast<std::size_t>(mHeight), 0);
  for (int32 y = 2; y < mHeight - 1 && mStepsLeft >= 0; y += mRowStep) {
    bool inside = false;
    for (int32 x = 2; x <= mWidth - 2; ++x) {
      uint8& visited = mVisited[static_cast<std::size_t>(y) * mWidth + x];
      if (!inside) {
        if (value(x, y) == kLight && value(x + 1, y) == kDark) {
          visited = kLight;
          inside = trace(x, y);
        }
      } else if (visited != 0) {
        inside = false;
      }
    }
  }
}

bool RectangleFinder::trace(int32 sx, int32 sy) {
  // Traced into scratch lists that keep their storage; only accepted contours are copied.
  std::vector<Point>& points = mScratchPoints;
  std::vector<Point>& vertices = mScratchVertices;
  points.clear();
  vertices.clear();

  int32 px = sx, py = sy;
  int32 lastDirection = 7;
  bool hasPrevious = false;
  int32 previousX = 0, previousY = 0;
  bool firstStep = true;
  bool closed = false;
  OKAVision::int64 steps = 0;
  while (!closed) {
    if (++steps > mMaxContourSteps || --mStepsLeft < 0) break;  // given up as open
    int32 taken = -1;
    for (int32 n : kSearchOrder[static_cast<std::size_t>(lastDirection)]) {
      const int32 qx = px + kOffsets[static_cast<std::size_t>(n)][0];
      const int32 qy = py + kOffsets[static_cast<std::size_t>(n)][1];
      if (qx <= 0 || qy <= 0 || qx >= mWidth - 1 || qy >= mHeight - 1) continue;
      if (qx == sx && qy == sy && !(hasPrevious && previousX == qx && previousY == qy)) {
        closed = true;
        mNextGradient = gradientAt(sx, sy);
        taken = n;
        break;
      }
      if (value(qx, qy) == kDark ||
          mVisited[static_cast<std::size_t>(qy) * mWidth + qx] != 0) {
        continue;
      }
      mNextGradient = gradientAt(qx, qy);
      if (mNextGradient[0] == 0 && mNextGradient[1] == 0) continue;
      taken = n;
      break;
    }
    if (taken < 0) break;  // open contour

    if (firstStep) {
      mPreviousGradient = gradientAt(px, py);
      firstStep = false;
    } else {
      points.emplace_back(px, py);
      mCurrentGradient = gradientAt(px, py);
      if (cornerTest()) addVertex(vertices, Point(px, py));
      mPreviousGradient = mCurrentGradient;
    }
    lastDirection = taken;
    hasPrevious = true;
    previousX = px;
    previousY = py;
    px += kOffsets[static_cast<std::size_t>(taken)][0];
    py += kOffsets[static_cast<std::size_t>(taken)][1];
    mVisited[static_cast<std::size_t>(py) * mWidth + px] = kLight;
  }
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

bool RectangleFinder::cornerTest() const {
  return crossesAxes(mPreviousGradient, mCurrentGradient) ||
         crossesAxes(mPreviousGradient, mNextGradient) ||
         (isDiagonal(mPreviousGradient) && isDiagonal(mCurrentGradient) &&
          isAxial(mNextGradient));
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
