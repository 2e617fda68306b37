/*
 * Folds (x, y) into the first octant, so t = min/max lies in 0..1. It fits atan(t) with an odd
 * polynomial and unfolds the result by octant and signs.
 */
#include "OKAVision/Feature/FastAtan2.h"

#include <algorithm>
#include <cmath>

namespace OKAVision {

float FastAtan2(float y, float x) {
  const float ax = std::fabs(x);
  const float ay = std::fabs(y);
  if (ax == 0.0f && ay == 0.0f) return 0.0f;
  const float t = std::min(ax, ay) / std::max(ax, ay);
  const float t2 = t * t;
  float r = t + t * t2 * (t2 * (0.15931422f - 0.046496473f * t2) - 0.32762277f);
  if (ay > ax) r = 1.5707964f - r;
  if (x < 0.0f) r = 3.1415927f - r;
  if (y < 0.0f) r = -r;
  return r;
}

}  // namespace OKAVision
