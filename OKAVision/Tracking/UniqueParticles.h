#pragma once

#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Tracking/PoseParticle.h"

namespace OKAVision {

// True when the translations differ by at most `translationTolerance` and the relative rotation
// R_a R_b^T turns by at most `angleTolerance` radians (angle 2 atan2(|xyz|, |w|) of its
// quaternion).
template <typename Scalar>
bool posesNearEqual(const SE3<Scalar>& a, const SE3<Scalar>& b, Scalar translationTolerance,
                    Scalar angleTolerance);

// Drops invalid states and near-duplicates of the refined poses, walking from the last position
// down: a valid state at position d >= 2 is dropped when posesNearEqual holds for it and any
// valid state at positions 1 .. d - 1 (position 0 is never a reference). A dropped state swaps
// places with the last kept one, and the list is cut to the kept states. `companion` (may be
// null) is a per-position list of the same length that is permuted alike.
template <typename Scalar>
void filterUniqueParticles(std::vector<PoseParticleState<Scalar>>& states,
                           Scalar translationTolerance, Scalar angleTolerance,
                           std::vector<int32>* companion = nullptr);

}  // namespace OKAVision
