#pragma once

#include <Eigen/Core>
#include <vector>

#include "OKAVision/Image/Image.h"

// Drawing primitives for debug pictures in RGB images (colours in channel order R, G, B). They
// never allocate the target image, never write outside it and report nothing beyond their
// result. Drawing into one image is not synchronised: the caller owns its debug image.
//
// Thickness (signed 8-bit) selects the square set for each drawn pixel, see DrawPoint.
namespace OKAVision {

// Sets pixel `point` with `thickness` t:
//   t = 1: the pixel, when inside the image;
//   t = 2: the 2 x 2 block with top-left `point`, when 0 < x < width - 1 and 0 < y < height - 1;
//   t = 3: the 3 x 3 block centred on `point`, under the same condition;
//   other t >= 0: with r = t >> 1, the (2r + 1)-square centred on `point` when it lies wholly
//   inside the image (t = 0: one pixel; 4 and 5: 5 x 5; 6: 7 x 7);
//   t < 0: nothing.
// A square that would cross the image edge is not drawn at all.
void DrawPoint(RGBImage& image, Point2i point, PixelRGB8 colour, int8 thickness);

// Clips the segment p0-p1 to the rectangle [0, width - 1] x [0, height - 1] of `image`
// (Cohen-Sutherland, each moved end truncated to integers). On true, `q0` and `q1` hold the
// clipped ends (p0's and p1's); false when no part of the segment lies inside (or the image is
// empty), leaving `q0` and `q1` unchanged.
bool ClipLine(const RGBImage& image, Point2i p0, Point2i p1, Point2i& q0, Point2i& q1);
// The same for the rectangle 0 .. size.width - 1, 0 .. size.height - 1 of an image of any pixel
// type; false for a non-positive size.
bool ClipLine(Size2i size, Point2i p0, Point2i p1, Point2i& q0, Point2i& q1);

// Draws the segment p0-p1, clipped to the image, each pixel with DrawPoint's thickness rule.
// Plain lines follow Bresenham; anti-aliased lines blend two pixels across the line at every
// step with BlendPixelAntiAliased (AntiAliasing.h). Returns false for an empty image or a segment
// entirely outside; true otherwise (even if the thickness rule left every pixel out).
bool DrawLine(RGBImage& image, Point2i p0, Point2i p1, PixelRGB8 colour, int8 thickness,
              bool antiAliased);

// DrawLine with sub-pixel ends. Plain lines use the ends rounded to the nearest pixel; an
// anti-aliased line whose rounded ends are both inside keeps the exact ends, otherwise the
// rounded ends are clipped first. Also false when an end is not finite or lies beyond 2^30 pixels.
bool DrawLine(RGBImage& image, const Eigen::Vector2f& p0, const Eigen::Vector2f& p1,
              PixelRGB8 colour, int8 thickness, bool antiAliased);

// Draws the outline of the circle of `radius` around `centre` (midpoint algorithm); each point
// that lies inside the image is drawn with DrawPoint's thickness rule. Radius 0 draws the centre.
// Returns false for an empty image.
bool DrawCircle(RGBImage& image, Point2i centre, PixelRGB8 colour, int32 radius, int8 thickness);

// Draws plain lines through `points` in order and from the last back to the first. Returns false
// (drawing nothing) for an empty image or fewer than 3 points.
bool DrawPolygon(RGBImage& image, const std::vector<Point2i>& points, PixelRGB8 colour,
                 int8 thickness);

}  // namespace OKAVision
