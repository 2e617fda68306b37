/*
 * Removes repeated pose hypotheses in place. posesNearEqual compares two poses by translation
 * distance and relative rotation angle. filterUniqueParticles uses it to compact a state list,
 * keeping an optional parallel list in step.
 */
#include "OKAVision/Tracking/UniqueParticles.h"

#include <cmath>
#include <utility>

namespace OKAVision {

template <typename Scalar>
bool posesNearEqual(const SE3<Scalar>& a, const SE3<Scalar>& b, Scalar translationTolerance,
                    Scalar angleTolerance) {
  if (!((a.mTranslation - b.mTranslation).norm() <= translationTolerance)) return false;
  const Eigen::Matrix<Scalar, 3, 3> relative = a.rotationMatrix() * b.rotationMatrix().transpose();
  const Eigen::Quaternion<Scalar> q(relative);
  const Scalar n = q.vec().norm();
  // Taking |w| makes q and -q, which are the same rotation, give the same angle in [0, pi]. A turn
  // of 0.1 rad has |xyz| = sin 0.05 and w = cos 0.05, which gives back 0.1.
  const Scalar angle = n == Scalar(0) ? Scalar(0) : Scalar(2) * std::atan2(n, std::abs(q.w()));
  return std::abs(angle) <= angleTolerance;
}

template <typename Scalar>
void filterUniqueParticles(std::vector<PoseParticleState<Scalar>>& states,
                           Scalar translationTolerance, Scalar angleTolerance,
                           std::vector<int32>* companion) {
  if (states.empty()) return;
  // The companion is permuted only when its size matches the states. Otherwise it is left as it
  // is, length included.
  const bool permuteCompanion = companion != nullptr && companion->size() == states.size();
  int64 last = static_cast<int64>(states.size()) - 1;
  for (int64 d = static_cast<int64>(states.size()) - 1; d >= 0; --d) {
    const auto& state = states[static_cast<std::size_t>(d)];
    bool drop = !state.mValid;
    // Only lower positions are references, so of two near-equal states the lower one stays.
    for (int64 r = d - 1; !drop && r >= 1; --r) {
      const auto& reference = states[static_cast<std::size_t>(r)];
      drop = reference.mValid && posesNearEqual(state.mRefinedPose, reference.mRefinedPose,
                                                translationTolerance, angleTolerance);
    }
    if (!drop) continue;
    // The state brought to d from the end was already checked. Later checks compare only positions
    // below their own, so the kept states may be reordered but none goes unchecked.
    if (d < last) {
      std::swap(states[static_cast<std::size_t>(d)], states[static_cast<std::size_t>(last)]);
      if (permuteCompanion) {
        std::swap((*companion)[static_cast<std::size_t>(d)],
                  (*companion)[static_cast<std::size_t>(last)]);
      }
    }
    --last;
  }
  states.resize(static_cast<std::size_t>(last + 1));
  if (permuteCompanion) companion->resize(static_cast<std::size_t>(last + 1));
}

template bool posesNearEqual(const SE3<float>&, const SE3<float>&, float, float);
template void filterUniqueParticles(std::vector<PoseParticleState<float>>&, float, float,
                                    std::vector<int32>*);

}  // namespace OKAVision
