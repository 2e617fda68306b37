/*
 * Implements the debug drawing primitives, all of which end in DrawPointAt, which writes a square
 * of pixels only when the whole square fits inside the image. Lines that reach outside are first
 * cut to the image rectangle by a Cohen-Sutherland loop in 64-bit arithmetic. They are then walked
 * by Bresenham or by the anti-aliased routine. Circles walk one octant with the midpoint method
 * and mirror each step eight ways, and polygons chain plain lines. Calls share no state.
 */
#include "OKAVision/Image/Drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "OKAVision/Image/AntiAliasing.h"

namespace OKAVision {

namespace {

// Positions are widened so that offsets from points near the int32 limits cannot overflow.
void SetPixel(RGBImage& image, int64 x, int64 y, PixelRGB8 colour) {
  // Every caller checks bounds first, so narrowing back to int32 loses nothing.
  image.at(static_cast<int32>(x), static_cast<int32>(y)) = colour;
}

// Both corners are inclusive, so (x, y, x + 1, y + 1) sets a 2 x 2 block.
void SetSquare(RGBImage& image, int64 x0, int64 y0, int64 x1, int64 y1, PixelRGB8 colour) {
  for (int64 y = y0; y <= y1; ++y) {
    for (int64 x = x0; x <= x1; ++x) SetPixel(image, x, y, colour);
  }
}

void DrawPointAt(RGBImage& image, int64 x, int64 y, PixelRGB8 colour, int8 thickness) {
  const int64 width = image.width();
  const int64 height = image.height();
  // A negative thickness draws nothing, while thickness 0 falls through to r = 0 below and sets
  // one checked pixel.
  if (thickness < 0 || image.empty()) return;
  if (thickness == 1) {
    if (x >= 0 && x < width && y >= 0 && y < height) SetPixel(image, x, y, colour);
    return;
  }
  if (thickness == 2 || thickness == 3) {
    // Both sizes demand a one-pixel margin on every side; in a 10-pixel-wide image, x must lie in
    // 1 .. 8.
    if (x <= 0 || x >= width - 1 || y <= 0 || y >= height - 1) return;
    if (thickness == 2) {
      SetSquare(image, x, y, x + 1, y + 1, colour);
    } else {
      SetSquare(image, x - 1, y - 1, x + 1, y + 1, colour);
    }
    return;
  }
  // Thickness 5 gives r = 2, a 5 x 5 square that needs 2 <= x < width - 2.
  const int64 r = thickness >> 1;
  if (x < r || x >= width - r || y < r || y >= height - r) return;
  SetSquare(image, x - r, y - r, x + r, y + r, colour);
}

// Outcode bits; a point inside the rectangle has code 0.
constexpr int kLeft = 1;
constexpr int kRight = 2;
constexpr int kTop = 4;
constexpr int kBottom = 8;
// Cohen-Sutherland needs at most four moves with exact arithmetic; truncation could in
// principle make a point bounce between two borders, so the loop is bounded.
constexpr int kMaxClipMoves = 16;

int Outcode(int64 x, int64 y, int64 xmax, int64 ymax) {
  int code = 0;
  if (x < 0) {
    code |= kLeft;
  } else if (x > xmax) {
    code |= kRight;
  }
  if (y < 0) {
    code |= kTop;
  } else if (y > ymax) {
    code |= kBottom;
  }
  return code;
}

// Callers pass ends inside the image, so the differences fit int32 and the walk stops exactly on
// p1. With (0,0)-(4,2), err starts at 2 and the pixels are (0,0), (1,0), (2,1), (3,1), (4,2).
void DrawBresenham(RGBImage& image, Point2i p0, Point2i p1, PixelRGB8 colour, int8 thickness) {
  const int32 dx = std::abs(p1.x - p0.x);
  const int32 dy = std::abs(p1.y - p0.y);
  const int32 sx = p0.x < p1.x ? 1 : -1;
  const int32 sy = p0.y < p1.y ? 1 : -1;
  int32 err = (dx > dy ? dx : -dy) / 2;
  int32 x = p0.x;
  int32 y = p0.y;
  for (;;) {
    DrawPointAt(image, x, y, colour, thickness);
    if (x == p1.x && y == p1.y) return;
    const int32 e2 = err;
    // Both tests may pass in one step, which gives a diagonal move.
    if (e2 > -dx) {
      err -= dy;
      x += sx;
    }
    if (e2 < dy) {
      err += dx;
      y += sy;
    }
  }
}

// Draws between integer ends that lie inside the image; the anti-aliased walk uses `exact0` and
// `exact1`, which round to those ends.
void DrawInsideSegment(RGBImage& image, Point2i p0, Point2i p1, const Eigen::Vector2f& exact0,
                       const Eigen::Vector2f& exact1, PixelRGB8 colour, int8 thickness,
                       bool antiAliased) {
  if (antiAliased) {
    DrawAntiAliasedSegment(image, exact0, exact1, colour, thickness);
  } else {
    DrawBresenham(image, p0, p1, colour, thickness);
  }
}

Eigen::Vector2f ToFloat(Point2i p) {
  return Eigen::Vector2f(static_cast<float>(p.x), static_cast<float>(p.y));
}

}  // namespace

void DrawPoint(RGBImage& image, Point2i point, PixelRGB8 colour, int8 thickness) {
  DrawPointAt(image, point.x, point.y, colour, thickness);
}

bool ClipLine(const RGBImage& image, Point2i p0, Point2i p1, Point2i& q0, Point2i& q1) {
  if (image.empty()) return false;
  return ClipLine(Size2i{image.width(), image.height()}, p0, p1, q0, q1);
}

bool ClipLine(Size2i size, Point2i p0, Point2i p1, Point2i& q0, Point2i& q1) {
  if (size.width <= 0 || size.height <= 0) return false;
  const int64 xmax = size.width - 1;
  const int64 ymax = size.height - 1;
  int64 x0 = p0.x;
  int64 y0 = p0.y;
  int64 x1 = p1.x;
  int64 y1 = p1.y;
  int code0 = Outcode(x0, y0, xmax, ymax);
  int code1 = Outcode(x1, y1, xmax, ymax);
  // The loop ends once both codes are 0. A bit shared by both ends means both lie beyond the same
  // border, so nothing is visible.
  for (int move = 0; (code0 | code1) != 0; ++move) {
    if ((code0 & code1) != 0 || move == kMaxClipMoves) return false;
    // Moves whichever end is outside, p0 first.
    const int code = code0 != 0 ? code0 : code1;
    const double dx = static_cast<double>(x1 - x0);
    const double dy = static_cast<double>(y1 - y0);
    double x = 0.0;
    double y = 0.0;
    // The moved end has this border bit and the other end lacks it, so dy (or dx below) is never
    // zero here.
    if (code & kBottom) {
      x = x0 + (ymax - y0) * dx / dy;
      y = static_cast<double>(ymax);
    } else if (code & kTop) {
      x = x0 - dx * y0 / dy;
      y = 0.0;
    } else if (code & kRight) {
      y = y0 + (xmax - x0) * dy / dx;
      x = static_cast<double>(xmax);
    } else {
      y = y0 - dy * x0 / dx;
      x = 0.0;
    }
    // The new point lies between the two ends, so it fits the integer range.
    if (code == code0) {
      // Truncation toward zero. For a 10 x 10 size, (0,0)-(4,20) moves p1 to x = 0 + 9 * 4 / 20 =
      // 1.8, giving (1, 9).
      x0 = static_cast<int64>(x);
      y0 = static_cast<int64>(y);
      code0 = Outcode(x0, y0, xmax, ymax);
    } else {
      x1 = static_cast<int64>(x);
      y1 = static_cast<int64>(y);
      code1 = Outcode(x1, y1, xmax, ymax);
    }
  }
  q0 = {static_cast<int32>(x0), static_cast<int32>(y0)};
  q1 = {static_cast<int32>(x1), static_cast<int32>(y1)};
  return true;
}

bool DrawLine(RGBImage& image, Point2i p0, Point2i p1, PixelRGB8 colour, int8 thickness,
              bool antiAliased) {
  if (image.empty()) return false;
  // ClipLine writes the clipped ends back into p0 and p1.
  if (!image.isInside(p0) || !image.isInside(p1)) {
    if (!ClipLine(image, p0, p1, p0, p1)) return false;
  }
  // The anti-aliased walk gets the integer ends as exact ends.
  DrawInsideSegment(image, p0, p1, ToFloat(p0), ToFloat(p1), colour, thickness, antiAliased);
  return true;
}

bool DrawLine(RGBImage& image, const Eigen::Vector2f& p0, const Eigen::Vector2f& p1,
              PixelRGB8 colour, int8 thickness, bool antiAliased) {
  constexpr float kLimit = 1073741824.0f;  // 2^30: rounded ends and their differences fit int32
  if (image.empty()) return false;
  for (const Eigen::Vector2f* p : {&p0, &p1}) {
    for (int i = 0; i < 2; ++i) {
      if (!(std::fabs((*p)[i]) <= kLimit)) return false;  // also rejects NaN
    }
  }
  // Rounds halves upward: 2.5 gives 3, -2.5 gives -2.
  const auto round = [](const Eigen::Vector2f& p) {
    return Point2i{static_cast<int32>(std::floor(p.x() + 0.5f)),
                   static_cast<int32>(std::floor(p.y() + 0.5f))};
  };
  Point2i q0 = round(p0);
  Point2i q1 = round(p1);
  if (image.isInside(q0) && image.isInside(q1)) {
    DrawInsideSegment(image, q0, q1, p0, p1, colour, thickness, antiAliased);
    return true;
  }
  // After clipping, the sub-pixel ends are dropped and the anti-aliased walk uses the integer
  // clipped ends.
  if (!ClipLine(image, q0, q1, q0, q1)) return false;
  DrawInsideSegment(image, q0, q1, ToFloat(q0), ToFloat(q1), colour, thickness, antiAliased);
  return true;
}

bool DrawCircle(RGBImage& image, Point2i centre, PixelRGB8 colour, int32 radius, int8 thickness) {
  if (image.empty()) return false;
  // The radius is widened before abs, so even the most negative int32 is measured safely.
  const int64 reach = std::abs(static_cast<int64>(radius));
  if (centre.x + reach < 0 || centre.x - reach >= image.width() || centre.y + reach < 0 ||
      centre.y - reach >= image.height()) {
    return true;  // every point would fall outside
  }
  // Each mirrored point is checked for the image before the thickness rule is applied.
  const auto plot = [&](int64 dx, int64 dy) {
    const int64 x = centre.x + dx;
    const int64 y = centre.y + dy;
    if (x >= 0 && x < image.width() && y >= 0 && y < image.height()) {
      DrawPointAt(image, x, y, colour, thickness);
    }
  };
  // Farthest image row or column from the centre: octant points beyond it all fall outside,
  // which bounds the walk for huge radii.
  const int64 extent = std::max(std::max(std::abs(static_cast<int64>(centre.x)),
                                         std::abs(centre.x - int64{image.width() - 1})),
                                std::max(std::abs(static_cast<int64>(centre.y)),
                                         std::abs(centre.y - int64{image.height() - 1})));
  // For radius 3, err starts at -2. The first step keeps x = 3 and plots (3, 1), with err becoming
  // 1. The second step drops x to 2 and plots (2, 2), after which y = 2 stops the loop.
  int64 x = radius;
  int64 y = 0;
  int64 err = 1 - x;
  while (y < x) {
    const int64 next = y + 1;
    // Rows past extent miss the image in every mirror, so a huge radius ends early.
    if (next > extent) break;
    if (err >= 1) {
      x -= 1;
      err += 2 * (next - x) + 1;
    } else {
      err += 2 * next + 1;
    }
    plot(x, next);
    plot(-x, next);
    plot(x, -next);
    plot(-x, -next);
    plot(next, x);
    plot(-next, x);
    plot(next, -x);
    plot(-next, -x);
    y = next;
  }
  // The loop starts at y = 1, so the four axis points are drawn here. Radius 0 plots the centre
  // four times.
  plot(radius, 0);
  plot(0, radius);
  plot(-static_cast<int64>(radius), 0);
  plot(0, -static_cast<int64>(radius));
  return true;
}

bool DrawPolygon(RGBImage& image, const std::vector<Point2i>& points, PixelRGB8 colour,
                 int8 thickness) {
  if (image.empty() || points.size() < 3) return false;
  // Each edge is clipped separately. An edge that lies wholly outside is skipped, and that does
  // not change the result.
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    DrawLine(image, points[i], points[i + 1], colour, thickness, false);
  }
  // Closing edge from the first point to the last.
  DrawLine(image, points.front(), points.back(), colour, thickness, false);
  return true;
}

}  // namespace OKAVision
