#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "OKAVision/Common/Types.h"

namespace RIRERI {

// The outcome of one tracking pass of a target, per pyramid level (0 = full resolution .. 4).
// The meaning of the five rejection counters is set by the tracker that fills them (the image
// target tracker: 0 score too low, 1 template patch not extractable, 3 behind the camera,
// 4 outside the image margin; counter 2 belongs to the map-point tracker).
//
// A plain value; one thread writes it while tracking, readers take copies afterwards.
struct TrackingStatistics {
  static constexpr std::size_t kNumLevels = 5;
  static constexpr std::size_t kNumCounters = 5;
  using Counters = std::array<OKAVision::uint64, kNumCounters>;

  TrackingStatistics() { reset(); }

  // Clears the per-level results for a new pass: no inliers, not succeeded, RMSE = largest
  // finite double, counters 0, 1, 3 and 4 zero. Counter 2 and mName keep their values (counter 2
  // accumulates across passes for its owner).
  void reset();

  std::string mName;
  std::array<OKAVision::uint64, kNumLevels> mNumInliers{};
  std::array<bool, kNumLevels> mLevelSucceeded{};
  std::array<double, kNumLevels> mRMSE{};
  std::array<Counters, kNumLevels> mCounters{};
};

}  // namespace RIRERI
