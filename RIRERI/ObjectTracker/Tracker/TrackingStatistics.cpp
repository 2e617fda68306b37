/*
 * Loops over all kNumLevels levels and writes each array in place; the level's counters are taken
 * by reference so that counter 2 survives.
 */
#include "RIRERI/ObjectTracker/Tracker/TrackingStatistics.h"

#include <limits>

namespace RIRERI {

void TrackingStatistics::reset() {
  for (std::size_t level = 0; level < kNumLevels; ++level) {
    mNumInliers[level] = 0;
    mLevelSucceeded[level] = false;
    mRMSE[level] = std::numeric_limits<double>::max();
    Counters& counters = mCounters[level];
    counters[0] = 0;
    counters[1] = 0;
    counters[3] = 0;
    counters[4] = 0;
  }
}

}  // namespace RIRERI
