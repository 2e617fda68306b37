#pragma once

#include <array>
#include <vector>

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

namespace RIRERI {

// A part of the image to search: inclusive pixel bounds.
struct RectangleFinderBox {
  OKAVision::int32 mX0 = 0;
  OKAVision::int32 mY0 = 0;
  OKAVision::int32 mX1 = 0;
  OKAVision::int32 mY1 = 0;
};

// Settings of one rectangle search (copied from the QR-code detector's parameters).
struct RectangleFinderSettings {
  OKAVision::int32 mMinVertexDistance = 5;     // city-block distance between kept vertices
  OKAVision::int32 mMinContourPoints = 20;
  OKAVision::int32 mScanLineStrideInterval = 64;  // rows scanned: about height / this many
  float mLineSlopeThresholdRad = 0.61f;        // a turn sharper than this counts as a slope change
  OKAVision::int32 mMinDiagonalLength = 14;
  OKAVision::int32 mSlopeChangeLimit = 8;      // more slope changes than this: not a rectangle
  // Work bounds (0: none). A trace longer than mMaxContourSteps is given up as open (a finder
  // pattern's outline is far shorter than the frame's width plus height); the scan stops once
  // all traces together have taken mStepBudget steps (noise and dense clutter).
  OKAVision::int64 mMaxContourSteps = 0;
  OKAVision::int64 mStepBudget = 0;
  // Where traces may start (empty: anywhere). Each scanned row is searched only across the
  // boxes that cover it, from the left edge of each stretch; a trace may leave its box.
  std::vector<RectangleFinderBox> mSearchBoxes;
};

// The visited mask of rectangle searches, kept by a caller between searches so that each search
// of an equally sized image neither allocates nor clears the whole mask: between searches it is
// zero except on the image's frame, and a search unmarks the pixels it marked when it ends.
struct RectangleFinderWorkspace {
  std::vector<OKAVision::uint8> mVisited;  // image pitch; 255 on the frame
  std::vector<std::ptrdiff_t> mMarked;     // pixels marked by the running search
  std::ptrdiff_t mStride = 0;              // the image geometry the mask is set up for
  OKAVision::int32 mWidth = 0;
  OKAVision::int32 mHeight = 0;
};

// Finds quadrilateral outlines in a binary image (0 dark, 255 light): scans every row-step-th
// row for a light pixel with a dark right neighbour, traces the closed contour of light boundary
// pixels from there, keeps contours with enough points and vertices whose outline turns rarely,
// and fits four corners to each. A working object of one search, used on one thread.
class RectangleFinder {
 public:
  using Corners = std::array<Eigen::Vector2d, 4>;

  // `image` is read during run() only; it must outlive the finder. `workspace` (may be null: the
  // finder then uses its own) must outlive the finder and serve one search at a time.
  RectangleFinder(const RectangleFinderSettings& settings, const OKAVision::GrayImage& image,
                  RectangleFinderWorkspace* workspace = nullptr);

  // Runs the search; returns the number of rectangles. Each rectangle's corners run clockwise
  // (y down). An image of 3 rows or fewer yields none. Runs once per finder.
  std::size_t run();

  const std::vector<Corners>& rectangles() const { return mRectangles; }
  // True when the step budget ran out before the scan reached the last row.
  bool budgetExhausted() const { return mStepsLeft < 0; }

 private:
  using Point = Eigen::Vector2d;
  // What the corner test needs of a gradient of the binary image: bit 0 set when its x
  // component is non-zero, bit 1 when its y component is (0 zero, 1 and 2 axial, 3 diagonal).
  using GradientKind = OKAVision::uint8;

  void scan();
  // Sets the workspace's mask up for this image unless it already is.
  void prepareMask();
  // Marks pixel `index` visited.
  void mark(std::ptrdiff_t index) {
    mVisited[index] = 255;
    mWorkspace->mMarked.push_back(index);
  }
  // Scans row y from x0 to x1 (inclusive, within 2 .. width - 2) for trace starts.
  void scanRow(OKAVision::int32 y, OKAVision::int32 x0, OKAVision::int32 x1);
  // Traces from the light start pixel (sx, sy); true when the contour was accepted.
  bool trace(OKAVision::int32 sx, OKAVision::int32 sy);
  OKAVision::uint8 value(OKAVision::int32 x, OKAVision::int32 y) const {
    return mPixels[static_cast<std::ptrdiff_t>(y) * mStride + x];
  }
  GradientKind gradientAt(OKAVision::int32 x, OKAVision::int32 y) const {
    return gradientAtIndex(static_cast<std::ptrdiff_t>(y) * mStride + x);
  }
  GradientKind gradientAtIndex(std::ptrdiff_t index) const {
    const OKAVision::uint8* p = mPixels + index;
    return static_cast<GradientKind>((p[1] != p[-1] ? 1 : 0) | (p[mStride] != p[-mStride] ? 2 : 0));
  }
  bool cornerTest() const;
  void addVertex(std::vector<Point>& vertices, const Point& vertex) const;
  bool passesTurnTest(const std::vector<Point>& vertices) const;
  bool fitCorners(const std::vector<Point>& points, Corners& corners) const;

  const OKAVision::GrayImage& mImage;
  const OKAVision::uint8* mPixels;  // first byte of row 0
  std::ptrdiff_t mStride;           // bytes per row
  OKAVision::int32 mMinVertexDistance;
  OKAVision::int32 mMinContourPoints;
  OKAVision::int32 mRowStep;
  std::vector<std::vector<Point>> mContours;
  std::vector<std::vector<Point>> mVertexLists;
  RectangleFinderWorkspace mOwnWorkspace;  // used when the caller brings none
  RectangleFinderWorkspace* mWorkspace;
  OKAVision::uint8* mVisited = nullptr;  // the workspace's mask: 255 on traced pixels and the frame
  std::array<std::ptrdiff_t, 8> mNeighbourOffsets{};  // index steps of the eight neighbours
  // Index steps of the neighbours in the order they are tried, by the last step's direction.
  std::array<std::array<std::ptrdiff_t, 8>, 8> mOrderedOffsets{};
  GradientKind mPreviousGradient = 0;
  GradientKind mCurrentGradient = 0;
  GradientKind mNextGradient = 0;
  OKAVision::int32 mWidth;
  OKAVision::int32 mHeight;
  float mCos2Slope;
  OKAVision::int32 mMinDiagonalSquared;
  OKAVision::int32 mSlopeChangeLimit;
  OKAVision::int64 mMaxContourSteps;
  OKAVision::int64 mStepsLeft;
  std::vector<RectangleFinderBox> mSearchBoxes;
  std::vector<std::array<OKAVision::int32, 2>> mStretches;  // of the row being scanned
  std::vector<Corners> mRectangles;
  std::vector<Point> mScratchPoints;    // the contour being traced
  std::vector<Point> mScratchVertices;
};

}  // namespace RIRERI
