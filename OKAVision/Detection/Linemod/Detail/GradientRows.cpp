/*
 * Plain row kernels that turn three image rows into x and y derivatives, those into thresholded
 * squared magnitudes, and those into orientation bins, 8 meaning none; the AVX2 twins call them
 * for short rows and tails.
 */
#include "OKAVision/Detection/Linemod/Detail/GradientRows.h"

#include "OKAVision/Feature/FastAtan2.h"

namespace OKAVision {
namespace Linemod {
namespace Detail {

void SobelRow(const uint8* above, const uint8* here, const uint8* below, int32 width, float side,
              float centre, float* dx, float* dy) {
  // Runs from 1 to width - 2 because each derivative reads x - 1 and x + 1; a row narrower than 3
  // pixels writes nothing.
  for (int32 x = 1; x + 1 < width; ++x) {
    dx[x] = side * (float(above[x + 1]) - float(above[x - 1])) +
            centre * (float(here[x + 1]) - float(here[x - 1])) +
            side * (float(below[x + 1]) - float(below[x - 1]));
    dy[x] = side * (float(below[x - 1]) - float(above[x - 1])) +
            centre * (float(below[x]) - float(above[x])) +
            side * (float(below[x + 1]) - float(above[x + 1]));
  }
}

void SquaredMagnitudeRow(const float* dx, const float* dy, int32 count, double thresholdSquared,
                         float* out) {
  for (int32 x = 0; x < count; ++x) {
    const float squared = dx[x] * dx[x] + dy[x] * dy[x];
    out[x] = squared > thresholdSquared ? squared : 0.0f;
  }
}

uint8 OrientationBinOfPhase(float phase) {
  // Example: phase 0 gives 8.5, and 8 & 7 = 0; phase pi/2 gives 12.5, bin 4; phase pi gives 16.5,
  // bin 0 again.
  const float scaled = (3.1415927f + phase) * 2.5464790f + 0.5f;
  return static_cast<uint8>(static_cast<int32>(scaled) & 7);
}

void OrientationBinRow(const float* magnitude, const float* dx, const float* dy, int32 count,
                       uint8* out) {
  for (int32 x = 0; x < count; ++x) {
    // Cells zeroed by the magnitude threshold get 8 without computing a phase.
    if (!(magnitude[x] > 0.0f)) {
      out[x] = 8;
      continue;
    }
    out[x] = OrientationBinOfPhase(FastAtan2(dy[x], dx[x]));
  }
}

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
