#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "RIRERI/ObjectTracker/PoseSmoother/SmoothingMethod.h"

namespace OKAVision {

// Smoothers of the framework, by target name.
using PoseSmootherMap = std::unordered_map<std::string, std::unique_ptr<SmoothingMethod<double>>>;

// A new smoother for the method name "AEMA", "EMA" or "MA" (compared exactly) with a copy of
// `parameters`; null for any other name.
std::unique_ptr<SmoothingMethod<double>> MakeSmoothingMethod(const std::string& method,
                                                             const SmoothingParameters& parameters);

// For every target of `targets` (a map keyed by target name), in the map's order, stores a new
// smoother of `method` under the name, replacing an earlier one. With an unknown method nothing
// is stored: those targets pass the result merge unsmoothed.
template <typename TargetMap>
void makePoseSmoother(const TargetMap& targets, const std::string& method,
                      const SmoothingParameters& parameters, PoseSmootherMap& smoothers) {
  for (const auto& target : targets) {
    std::unique_ptr<SmoothingMethod<double>> smoother = MakeSmoothingMethod(method, parameters);
    if (smoother == nullptr) continue;
    smoothers[target.first] = std::move(smoother);
  }
}

}  // namespace OKAVision
