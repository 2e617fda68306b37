#pragma once

#include <array>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Detection/Verification/DetectionHypothesis.h"

namespace OKAVision {

// Greedy non-maximum suppression over image boxes (x, y, width, height): boxes are visited by
// score, highest first (stable for equal scores); a kept box removes every later kept box whose
// intersection over union exceeds `overlapLimit`. Boxes without positive overlap never suppress.
// The result is indexed like the input. Sizes of boxes and scores must agree; when they do not,
// every box is kept.
std::vector<bool> nonMaximumSuppression(const std::vector<std::array<int32, 4>>& boxes,
                                        const std::vector<float>& scores, float overlapLimit);

// Keeps, among overlapping detection boxes, only the best-scored hypothesis.
template <typename Scalar>
class DetectionVerifier {
 public:
  static constexpr float kOverlapLimit = 0.2f;

  // One flag per hypothesis, true when kept.
  std::vector<bool> verify(const std::vector<DetectionHypothesis>& hypotheses) const;
};

extern template class DetectionVerifier<float>;

}  // namespace OKAVision
