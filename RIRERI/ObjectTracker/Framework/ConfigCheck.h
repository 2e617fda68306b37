#pragma once

#include <optional>
#include <string>

namespace TALVIQ {
class FrameworkConfig;
}

namespace RIRERI {

// A configuration value that the object-tracker framework cannot work with: its key and the rule
// it breaks, with the value found ("must be a whole number from 1 to 255 (is 0)").
struct ConfigProblem {
  std::string mKey;
  std::string mRule;
};

// Checks, once and before anything is built, the values of `config` that the camera node, the
// target manager and the trackers take as they are:
// - "Tracker.ImageTarget.PyramidLevel": a whole number from 1 to 255 (the 8-bit level count of
//   every frame pyramid and trackable target);
// - "Tracker.ImageTarget.PyramidDownScale": a finite number greater than 0 and at most 1 (each
//   pyramid level is the previous one scaled by it).
// Returns the first broken rule in that order; nullopt when every checked value is usable. Every
// other key is accepted with any value ("Detect.ImageTarget.FASTThreshold" included, which the
// detection does not use). Never throws other than std::bad_alloc.
std::optional<ConfigProblem> CheckFrameworkConfig(const TALVIQ::FrameworkConfig& config);

}  // namespace RIRERI
