/*
 * Checks the framework configuration values that others use unchecked and, for the first broken
 * one, builds a ConfigProblem of its key and rule via Broken. Order matters: the pyramid level
 * count is checked before the down-scale, so only the first problem is ever reported.
 */
#include "RIRERI/ObjectTracker/Framework/ConfigCheck.h"

#include <cmath>
#include <sstream>

#include "OKAAPI/Private/FrameworkConfig.h"

namespace RIRERI {

namespace {

// `rule` with the value found, as "<rule> (is <value>)"; the value in the "C" locale.
template <typename T>
ConfigProblem Broken(const TALVIQ::Parameter<T>& parameter, const char* rule) {
  std::ostringstream text;
  // Formats the value in the classic locale so the message always uses '.', e.g. "must be a number
  // greater than 0 and at most 1 (is 1.5)".
  text.imbue(std::locale::classic());
  text << rule << " (is " << parameter.value << ')';
  return ConfigProblem{parameter.key, text.str()};
}

}  // namespace

std::optional<ConfigProblem> CheckFrameworkConfig(const TALVIQ::FrameworkConfig& config) {
  const std::int32_t levels = config.mTrackerImageTargetPyramidLevel.value;
  if (levels < 1 || levels > 255) {
    return Broken(config.mTrackerImageTargetPyramidLevel, "must be a whole number from 1 to 255");
  }
  const double downScale = config.mTrackerImageTargetPyramidDownScale.value;
  // Written as a negation so that NaN, for which every comparison is false, is refused; 0 and
  // 1.0001 fail, while 1 passes.
  if (!(std::isfinite(downScale) && downScale > 0.0 && downScale <= 1.0)) {
    return Broken(config.mTrackerImageTargetPyramidDownScale,
                  "must be a number greater than 0 and at most 1");
  }
  return std::nullopt;
}

}  // namespace RIRERI
