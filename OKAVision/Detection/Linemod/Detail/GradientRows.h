#pragma once

#include "OKAVision/Common/Types.h"

// Row kernels of the gradient images. The plain C++ versions define the result; the AVX2
// versions (only when UseAvx2()) match them bit for bit. Inputs are finite.
namespace OKAVision {
namespace Linemod {
namespace Detail {

// Derivatives at 1 <= x < width - 1 from three consecutive source rows:
// dx[x] = side (above[x+1] - above[x-1]) + centre (here[x+1] - here[x-1]) + side (below[x+1] -
// below[x-1]), dy[x] = side (below[x-1] - above[x-1]) + centre (below[x] - above[x]) +
// side (below[x+1] - above[x+1]), in float. dx[0], dx[width - 1] (and dy's) are not written.
void SobelRow(const uint8* above, const uint8* here, const uint8* below, int32 width, float side,
              float centre, float* dx, float* dy);
void SobelRowAvx2(const uint8* above, const uint8* here, const uint8* below, int32 width,
                  float side, float centre, float* dx, float* dy);

// out[x] = s when s > thresholdSquared, else 0, with s = dx[x] dx[x] + dy[x] dy[x] in float
// (compared in double), for x < count.
void SquaredMagnitudeRow(const float* dx, const float* dy, int32 count, double thresholdSquared,
                         float* out);
void SquaredMagnitudeRowAvx2(const float* dx, const float* dy, int32 count,
                             double thresholdSquared, float* out);

// The orientation bin 0..7 of a phase in [-pi, pi] (pi/8 wide, orientations modulo pi):
// trunc((pi + phase) 8 / pi + 0.5) & 7 in float.
uint8 OrientationBinOfPhase(float phase);

// out[x] = the orientation bin 0..7 of FastAtan2(dy[x], dx[x]) (pi/8 wide, orientations modulo
// pi) when magnitude[x] > 0, else 8, for x < count.
void OrientationBinRow(const float* magnitude, const float* dx, const float* dy, int32 count,
                       uint8* out);
void OrientationBinRowAvx2(const float* magnitude, const float* dx, const float* dy, int32 count,
                           uint8* out);

}  // namespace Detail
}  // namespace Linemod
}  // namespace OKAVision
