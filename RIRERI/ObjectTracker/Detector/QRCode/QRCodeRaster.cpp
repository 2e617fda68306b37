/*
 * Rasterises segments and polygon outlines on an image's pixel grid and fills them. RasterizeLine
 * yields a segment's pixels; ComputePolygonSpans walks each closing polygon edge with it to keep,
 * per row, the leftmost and rightmost crossed pixel; FillPolygonSpans writes a value over those
 * spans. Each row holds one interval, so a fill covers everything between that row's outermost
 * edge pixels.
 */
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeRaster.h"

#include <algorithm>
#include <cstdlib>

#include "OKAVision/Image/Drawing.h"

namespace RIRERI {

using OKAVision::int32;
using OKAVision::Point2i;

std::vector<Point2i> RasterizeLine(const OKAVision::GrayImage& image, Point2i from, Point2i to,
                                   bool noClip) {
  std::vector<Point2i> points;
  if (image.empty()) return points;
  points.reserve(static_cast<std::size_t>(image.width()) + static_cast<std::size_t>(image.height()));
  // Unless noClip, a segment with an end outside the image is clipped first; when clipping fails
  // no pixels are returned.
  if (!noClip && !(image.isInside(from.x, from.y) && image.isInside(to.x, to.y))) {
    Point2i clippedFrom, clippedTo;
    if (!OKAVision::ClipLine(OKAVision::Size2i{image.width(), image.height()}, from, to,
                             clippedFrom, clippedTo)) {
      return points;
    }
    from = clippedFrom;
    to = clippedTo;
  }
  // Vertical and horizontal segments are emitted from the smaller coordinate up, so they need not
  // run from `from` to `to` as the general case does.
  if (from.x == to.x) {
    for (int32 y = std::min(from.y, to.y); y <= std::max(from.y, to.y); ++y) {
      points.push_back(Point2i{from.x, y});
    }
    return points;
  }
  if (from.y == to.y) {
    for (int32 x = std::min(from.x, to.x); x <= std::max(from.x, to.x); ++x) {
      points.push_back(Point2i{x, from.y});
    }
    return points;
  }
  // Bresenham stepping with err = dx + dy (dy negative): (0, 0) to (3, 1) gives dx = 3, dy = -1,
  // err = 2 and the pixels (0, 0), (1, 0), (2, 1), (3, 1).
  const int32 dx = std::abs(to.x - from.x);
  const int32 dy = -std::abs(to.y - from.y);
  const int32 sx = from.x < to.x ? 1 : -1;
  const int32 sy = from.y < to.y ? 1 : -1;
  int32 err = dx + dy;
  int32 x = from.x;
  int32 y = from.y;
  while (true) {
    points.push_back(Point2i{x, y});
    if (x == to.x && y == to.y) break;
    const int32 e2 = 2 * err;
    if (e2 > dy) {
      err += dy;
      x += sx;
    }
    if (e2 < dx) {
      err += dx;
      y += sy;
    }
  }
  return points;
}

PolygonSpans ComputePolygonSpans(const OKAVision::GrayImage& image,
                                 const std::vector<Point2i>& polygon) {
  PolygonSpans result;
  if (image.empty() || polygon.size() < 2) return result;
  const int32 height = image.height();
  const int32 width = image.width();
  // -1 marks an unset bound; a row is kept only once its second bound is set.
  std::vector<std::array<int32, 2>> rows(static_cast<std::size_t>(height), {-1, -1});
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point2i& a = polygon[i];
    const Point2i& b = polygon[(i + 1) % polygon.size()];
    // Edges are traced unclipped so vertices outside the image still bound the rows; rows out of
    // range are skipped and columns are clamped below.
    for (const Point2i& p : RasterizeLine(image, a, b, true)) {
      if (p.y < 0 || p.y >= height) continue;
      std::array<int32, 2>& row = rows[static_cast<std::size_t>(p.y)];
      if (row[0] == -1) {
        row[0] = p.x;
      } else if (row[1] == -1) {
        row[1] = p.x;
        if (p.x < row[0]) std::swap(row[0], row[1]);
      } else {
        row[0] = std::min(row[0], p.x);
        row[1] = std::max(row[1], p.x);
      }
    }
  }
  for (int32 y = 0; y < height; ++y) {
    if (rows[static_cast<std::size_t>(y)][1] == -1) continue;
    if (result.mFirstRow < 0) result.mFirstRow = y;
    result.mLastRow = y;
  }
  if (result.mFirstRow < 0) return result;
  // Start beyond any column so the first clamped span sets both bounds.
  result.mMinX = width;
  result.mMaxX = -1;
  for (int32 y = result.mFirstRow; y <= result.mLastRow; ++y) {
    std::array<int32, 2> span = rows[static_cast<std::size_t>(y)];
    if (span[1] == -1) span[1] = span[0];  // a row crossed once keeps its one pixel
    span[0] = std::max(span[0], 0);
    span[1] = std::min(span[1], width - 1);
    result.mMinX = std::min(result.mMinX, span[0]);
    result.mMaxX = std::max(result.mMaxX, span[1]);
    result.mSpans.push_back(span);
  }
  return result;
}

void FillPolygonSpans(OKAVision::GrayImage& image, const PolygonSpans& spans,
                      OKAVision::uint8 value) {
  // Spans are stored from mFirstRow on; rows and columns outside this image are skipped or
  // clamped, so spans from another image size stay in bounds.
  for (std::size_t i = 0; i < spans.mSpans.size(); ++i) {
    const int32 y = spans.mFirstRow + static_cast<int32>(i);
    if (y < 0 || y >= image.height()) continue;
    OKAVision::PixelGray8* row = image.row(y);
    for (int32 x = std::max(spans.mSpans[i][0], 0);
         x <= std::min(spans.mSpans[i][1], image.width() - 1); ++x) {
      row[x][0] = value;
    }
  }
}

}  // namespace RIRERI
