#pragma once

#include "OKAVision/Common/Types.h"

namespace RIRERI {
namespace SLAM {

// Settings of the two-view triangulation of new map points and of the point refinement.
struct TriangulationSettings {
  OKAVision::uint8 mMaxRefineIterations = 3;
  double mMinParallaxDegrees = 1.0;   // angle between the two viewing rays; 0 disables
  double mMinSquaredBaseline = 1e-4;  // squared distance of the camera centres; 0 disables
  double mConvergenceTolerance = 1e-7;  // refinement stops once the mean cost is below its square
};

}  // namespace SLAM
}  // namespace RIRERI
