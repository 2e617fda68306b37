#pragma once

#include <array>
#include <limits>

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"

namespace RIRERI {

// Outcome of one tracked keypoint on each of the five pyramid levels. The image-target tracker
// keeps one per keypoint id; the tracker node copies them into its per-target results, where
// the image-target detector reads the matched positions to mask tracked targets.
struct KeypointTrackRecord {
  static constexpr int kLevels = 5;

  // Level outcomes (`mState`).
  enum State : OKAVision::int32 {
    kNotTried = 0,
    kLowScore = 1,
    kOutlier = 3,
    kInlier = 4,
  };

  // NCC score of the accepted match on the level; -1 when none.
  std::array<double, kLevels> mScore;
  // Squared normalised reprojection residual after the pose update.
  std::array<double, kLevels> mResidual;
  // Matched image position in pixels of the level; (-1, -1) when none.
  std::array<Eigen::Vector2d, kLevels> mPosition;
  std::array<OKAVision::int32, kLevels> mState;

  KeypointTrackRecord() { reset(); }

  // Back to the initial values on every level.
  void reset() {
    mScore.fill(-1.0);
    mResidual.fill(std::numeric_limits<double>::max());
    mPosition.fill(Eigen::Vector2d(-1.0, -1.0));
    mState.fill(kNotTried);
  }
};

}  // namespace RIRERI
