/*
 * Fills the adaptive tables from parallel lists and clamps coefficients and window sizes to values
 * the smoothers can use.
 */
#include "RIRERI/ObjectTracker/PoseSmoother/SmoothingParameters.h"

namespace OKAVision {

void setCriteria(const std::vector<double>& criteria, const std::vector<double>& coefficients,
                 SmoothingTable& table) {
  // With mismatched lengths the old table stays as it was; building into a separate vector keeps
  // it whole until the final move.
  if (criteria.size() != coefficients.size()) return;
  SmoothingTable replaced;
  replaced.reserve(criteria.size());
  for (std::size_t i = 0; i < criteria.size(); ++i) replaced.emplace_back(criteria[i], coefficients[i]);
  table = std::move(replaced);
}

double SanitizedCoefficient(double coefficient) {
  // The negated comparison also catches NaN.
  if (!(coefficient >= 0.0) || coefficient >= 1.0) return 0.0;
  return coefficient;
}

// Example: -3 or 0 gives 1, and 5 gives 5.
uint32 SanitizedWindowSize(int32 size) { return size < 1 ? 1u : static_cast<uint32>(size); }

}  // namespace OKAVision
