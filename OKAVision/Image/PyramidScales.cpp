/*
 * Builds the scale tables of an image pyramid and picks the level whose squared scale is nearest
 * an area ratio. The three tables are filled in step, so index k of each table is level k.
 */
#include "OKAVision/Image/PyramidScales.h"

#include <cmath>
#include <limits>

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

std::size_t closestLevel(const PyramidScales& scales, double areaRatio) {
  const std::vector<double>& squared = scales.mSquaredScales;
  if (squared.empty()) return 0;
  const std::size_t last = squared.size() - 1;
  // Example with base 0.5 and three levels: the squared scales are 1, 0.25 and 0.0625. A ratio of
  // 0.3 passes both bounds, and the loop picks level 1 (distances 0.7 and 0.05).
  if (areaRatio > squared[0]) return 0;
  if (areaRatio < squared[last]) return last;
  std::size_t best = 0;
  double bestDistance = std::numeric_limits<double>::max();
  for (std::size_t k = 0; k < last; ++k) {
    const double distance = std::fabs(areaRatio - squared[k]);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = k;
    }
  }
  return best;
}

}  // namespace RIRERI
