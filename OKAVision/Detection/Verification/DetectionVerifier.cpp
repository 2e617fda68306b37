/*
 * Filters detection hypotheses by greedy non-maximum suppression. verify copies each hypothesis's
 * box and score into two parallel arrays and passes them to nonMaximumSuppression with the class's
 * fixed overlap limit, so the keep flags come back in input order.
 */
#include "OKAVision/Detection/Verification/DetectionVerifier.h"

#include <algorithm>
#include <numeric>

#include "OKAVision/Common/Profiler.h"

namespace OKAVision {

std::vector<bool> nonMaximumSuppression(const std::vector<std::array<int32, 4>>& boxes,
                                        const std::vector<float>& scores, float overlapLimit) {
  const size_t n = boxes.size();
  std::vector<bool> keep(n, true);
  if (scores.size() != n) return keep;
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  const double limit = overlapLimit;
  for (size_t c = 0; c < n; ++c) {
    const size_t i = order[c];
    if (!keep[i]) continue;
    const auto& a = boxes[i];
    for (size_t d = c + 1; d < n; ++d) {
      const size_t j = order[d];
      if (!keep[j]) continue;
      const auto& b = boxes[j];
      // 64-bit: corners and areas of large boxes do not overflow.
      const int64 iw = std::min<int64>(int64(a[0]) + a[2], int64(b[0]) + b[2]) -
                       std::max<int64>(a[0], b[0]);
      const int64 ih = std::min<int64>(int64(a[1]) + a[3], int64(b[1]) + b[3]) -
                       std::max<int64>(a[1], b[1]);
      const int64 intersection = (iw < 1 || ih < 1) ? 0 : iw * ih;
      const int64 areaUnion = int64(a[2]) * a[3] + int64(b[2]) * b[3] - intersection;
      // When the union is zero or negative, as with boxes without positive area, the pair is
      // skipped instead of divided by.
      if (areaUnion <= 0) continue;
      const double ratio = static_cast<double>(intersection) / static_cast<double>(areaUnion);
      // Example: (0,0,10,10) and (5,0,10,10) give an intersection of 5 x 10 = 50 and a union of
      // 150, so the ratio is 0.33. That is above 0.2, so the lower-scored box j is dropped.
      if (ratio > limit) keep[j] = false;
    }
  }
  return keep;
}

template <typename Scalar>
std::vector<bool> DetectionVerifier<Scalar>::verify(
    const std::vector<DetectionHypothesis>& hypotheses) const {
  OKA_PROFILE_BLOCK("OKAVision::DetectionVerifier<float>::verify");
  std::vector<std::array<int32, 4>> boxes;
  std::vector<float> scores;
  boxes.reserve(hypotheses.size());
  scores.reserve(hypotheses.size());
  for (const auto& hypothesis : hypotheses) {
    boxes.push_back(hypothesis.mBox);
    scores.push_back(hypothesis.mScore);
  }
  return nonMaximumSuppression(boxes, scores, kOverlapLimit);
}

// Matches the header's extern declaration; verify is defined for Scalar = float only.
template class DetectionVerifier<float>;

}  // namespace OKAVision
