// ctest-labels: threaded
#include "OKAVision/Common/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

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

TEST(ParallelForTest, ConcurrentCallersAllFinishWithEveryIteration) {
  // Several threads run parallel loops at once: one is helped, the others run alone; every
  // loop still runs each of its iterations exactly once.
  constexpr int kCallers = 4;
  constexpr int32 kCount = 2000;
  std::vector<std::vector<int>> hits(kCallers, std::vector<int>(kCount, 0));
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&hits, c] {
      for (int round = 0; round < 20; ++round) {
        ParallelFor(kCount, 4, [&](int32 i) { hits[static_cast<std::size_t>(c)][i] += 1; });
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (const std::vector<int>& h : hits) {
    for (int v : h) EXPECT_EQ(v, 20);
  }
}

TEST(ParallelForTest, ThreadCountsAreBoundedByTheAvailableCores) {
  EXPECT_GE(AvailableCores(), 1);
  EXPECT_EQ(UsableThreadCount(0), 1);
  EXPECT_EQ(UsableThreadCount(1), 1);
  // All available cores when the machine has time for them.
  EXPECT_EQ(UsableThreadCount(AvailableCores()), MachineBusy() ? 1 : AvailableCores());
  // More than the machine has: one thread.
  EXPECT_EQ(UsableThreadCount(AvailableCores() + 1), 1);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
