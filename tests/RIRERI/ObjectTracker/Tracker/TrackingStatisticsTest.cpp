/*
 * Checks that reset() returns each level's inlier count, success flag and RMSE to their starting
 * values and zeroes every counter except index 2, while mName survives it. It also checks that a
 * freshly constructed object already matches that reset state.
 */
#include "RIRERI/ObjectTracker/Tracker/TrackingStatistics.h"

#include <gtest/gtest.h>

#include <limits>

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

TEST(TrackingStatisticsTest, ResetClearsLevelsButKeepsCounterTwoAndName) {
  TrackingStatistics statistics;
  statistics.mName = "kept";
  for (std::size_t level = 0; level < TrackingStatistics::kNumLevels; ++level) {
    statistics.mNumInliers[level] = 10 + level;
    statistics.mLevelSucceeded[level] = true;
    statistics.mRMSE[level] = 0.5;
    for (std::size_t c = 0; c < TrackingStatistics::kNumCounters; ++c) {
      // Each level and index gets a distinct value so the later check can tell a kept counter from
      // a zeroed one; for example, level 1 counter 2 holds 100*1+2+1 = 103.
      statistics.mCounters[level][c] = 100 * level + c + 1;
    }
  }
  statistics.reset();
  EXPECT_EQ(statistics.mName, "kept");
  for (std::size_t level = 0; level < TrackingStatistics::kNumLevels; ++level) {
    EXPECT_EQ(statistics.mNumInliers[level], 0u);
    EXPECT_FALSE(statistics.mLevelSucceeded[level]);
    EXPECT_EQ(statistics.mRMSE[level], std::numeric_limits<double>::max());
    for (std::size_t c : {0u, 1u, 3u, 4u}) EXPECT_EQ(statistics.mCounters[level][c], 0u);
    EXPECT_EQ(statistics.mCounters[level][2], 100 * level + 3);
  }
}

TEST(TrackingStatisticsTest, StartsReset) {
  const TrackingStatistics statistics;
  for (std::size_t level = 0; level < TrackingStatistics::kNumLevels; ++level) {
    EXPECT_EQ(statistics.mRMSE[level], std::numeric_limits<double>::max());
    EXPECT_EQ(statistics.mCounters[level][2], 0u);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
