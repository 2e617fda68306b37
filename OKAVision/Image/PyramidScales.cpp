#include "OKAVision/Image/PyramidScales.h"

#include <cmath>

namespace RIRERI {

std::unique_ptr<PyramidScales> makePyramidScales(double base, OKAVision::uint8 numLevels) {
  auto scales = std::make_unique<PyramidScales>();
  for (int k = 0; k < numLevels; ++k) {
    const double s = std::pow(base, k);
    scales->mScales.push_back(s);
    scales->mInvScales.push_back(1.0 / s);
    scales->mSquaredScales.push_back(s * s);
  }
  return scales;
}

}  // namespace RIRERI
