/*
 * Draws the filled centre ellipse with the midpoint method. The first loop walks the flat upper
 * arc from the top: x grows each step, and y drops when the decision value p is non-negative. The
 * second loop walks the steep arc down to the centre row. Every point goes to EllipsePlotter,
 * which fills its two mirrored rows.
 */
#include "RIRERI/ObjectTracker/Detector/CAD/CenterEllipseMask.h"

namespace RIRERI {

using OKAVision::int32;

namespace {

class EllipsePlotter {
 public:
  EllipsePlotter(OKAVision::GrayImage& mask, int32 cx, int32 cy) : mMask(mask), mCx(cx), mCy(cy) {}

  // Fills the inner part of rows cy + y and cy - y and sets the four points (cx +- x, cy +- y).
  void plot(int32 x, int32 y) {
    for (int32 row : {mCy + y, mCy - y}) {
      for (int32 col = mCx - x + 1; col <= mCx + x - 1; ++col) set(col, row);
    }
    set(mCx + x, mCy + y);
    set(mCx - x, mCy + y);
    set(mCx + x, mCy - y);
    set(mCx - x, mCy - y);
  }

 private:
  void set(int32 x, int32 y) {
    if (x >= 0 && y >= 0 && x < mMask.width() && y < mMask.height()) mMask(x, y)[0] = 255;
  }

  OKAVision::GrayImage& mMask;
  int32 mCx;
  int32 mCy;
};

}  // namespace

OKAVision::GrayImage makeCenterEllipseMask(int32 width, int32 height) {
  OKAVision::GrayImage mask;
  if (width <= 0 || height <= 0) return mask;
  mask = OKAVision::GrayImage(width, height, OKAVision::PixelGray8{{0}});
  const int32 cx = width / 2, cy = height / 2, a = width / 3, b = height / 3;
  // When the ellipse would reach past the image, the mask stays all zero; set() also drops any
  // point outside the image.
  if (cx - a < 0 || cx + a >= width || cy - b < 0 || cy + b >= height) return mask;
  EllipsePlotter plotter(mask, cx, cy);
  const double A = double(a) * a, B = double(b) * b;

  int32 x = 0, y = b;
  plotter.plot(x, y);
  // The flat arc runs only while the curve's slope stays under one. It stops once (y - 0.5)·A is
  // no longer above (x + 1)·B. u and v hold the decision value's increments.
  if (B < (b - 0.5) * A) {
    double p = (0.25 - b) * A + B;
    double u = 3.0 * B;
    double v = (2.0 - 2.0 * b) * A;
    do {
      ++x;
      if (p >= 0.0) --y;
      plotter.plot(x, y);
      if (p >= 0.0) {
        p += u + v;
        v += 2.0 * A;
      } else {
        p += u;
      }
      u += 2.0 * B;
    } while ((y - 0.5) * A > (x + 1) * B);
  }
  if (y > 0) {
    double p = double(y - 1) * (y - 1) * A + (x + 0.5) * (x + 0.5) * B - A * B;
    double v = (3.0 - 2.0 * y) * A;
    double u = 2.0 * B * (x + 1);
    // Each step plots row y - 1 and stops after row 0, so the centre row is filled across.
    for (;;) {
      if (p < 0.0) ++x;
      plotter.plot(x, y - 1);
      if (p >= 0.0) {
        p += v;
      } else {
        p += v + u;
        u += 2.0 * B;
      }
      v += 2.0 * A;
      if (y - 1 == 0) break;
      --y;
    }
  }
  return mask;
}

}  // namespace RIRERI
