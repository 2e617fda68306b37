/*
 * Picks a new double-precision smoother by method name and gives it its own copy of the settings;
 * makePoseSmoother calls this once for each target.
 */
#include "RIRERI/ObjectTracker/PoseSmoother/PoseSmootherFactory.h"

#include "RIRERI/ObjectTracker/PoseSmoother/SmoothingMethodAEMA.h"
#include "RIRERI/ObjectTracker/PoseSmoother/SmoothingMethodEMA.h"
#include "RIRERI/ObjectTracker/PoseSmoother/SmoothingMethodMA.h"

namespace OKAVision {

std::unique_ptr<SmoothingMethod<double>> MakeSmoothingMethod(
    const std::string& method, const SmoothingParameters& parameters) {
  std::unique_ptr<SmoothingMethod<double>> smoother;
  if (method == "AEMA") {
    smoother = std::make_unique<SmoothingMethodAEMA<double>>();
  } else if (method == "EMA") {
    smoother = std::make_unique<SmoothingMethodEMA<double>>();
  } else if (method == "MA") {
    smoother = std::make_unique<SmoothingMethodMA<double>>();
  } else {
    return nullptr;
  }
  // Set after construction because the three smoothers have no constructor arguments; later
  // changes to `parameters` do not reach this copy.
  smoother->mParameters = parameters;
  return smoother;
}

}  // namespace OKAVision
