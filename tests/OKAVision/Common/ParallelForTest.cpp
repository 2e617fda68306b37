// ctest-labels: threaded
#include "OKAVision/Common/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>

namespace OKAVision {
namespace {

TEST(ParallelForTest, EveryIterationRunsOnce) {
  for (int32 threads : {-2, 0, 1, 3, 8}) {
    for (int32 count : {0, 1, 5, 100}) {
      std::vector<int> hits(static_cast<std::size_t>(count), 0);
      std::atomic<int> total{0};
      ParallelFor(count, threads, [&](int32 i) {
        hits[static_cast<std::size_t>(i)] += 1;
        total.fetch_add(1);
      });
      EXPECT_EQ(total.load(), count);
      for (int h : hits) EXPECT_EQ(h, 1);
    }
  }
}

}  // namespace
}  // namespace OKAVision
