#pragma once

namespace OKAVision {

// Polynomial arctangent of y / x in single precision: the angle in radians in [-pi, pi], with
// an error of at most about 2.1e-4 rad; 0 when both are 0. Results are fixed bit for bit.
float FastAtan2(float y, float x);

}  // namespace OKAVision
