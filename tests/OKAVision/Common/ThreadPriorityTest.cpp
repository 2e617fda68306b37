// ctest-labels: threaded
#include "OKAVision/Common/ThreadPriority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Runs `work` on a thread of its own, which takes any priority change with it.
template <typename Work>
void OnOwnThread(Work work) {
  std::thread(work).join();
}

// Lowering is per thread and inherited by the threads it starts; a thread never asks for a
// higher priority back (an unprivileged one could not), and values past 19 stop at 19.
TEST(ThreadPriorityTest, LowersTheCallingThreadAloneAndItsLaterThreads) {
  const int32 start = CallingThreadNice();
  if (start >= 16) GTEST_SKIP() << "the test already runs at nice " << start;
  OnOwnThread([start] {
    EXPECT_TRUE(LowerCallingThreadPriorityTo(start + 2));
    EXPECT_EQ(CallingThreadNice(), start + 2);
    int32 child = -100;
    std::thread([&child] { child = CallingThreadNice(); }).join();
    EXPECT_EQ(child, start + 2) << "inherited";
    EXPECT_TRUE(LowerCallingThreadPriorityTo(start + 1)) << "already lower";
    EXPECT_EQ(CallingThreadNice(), start + 2);
    EXPECT_TRUE(LowerCallingThreadPriorityTo(40));
    EXPECT_EQ(CallingThreadNice(), 19);
  });
  EXPECT_EQ(CallingThreadNice(), start) << "the caller's own is untouched";
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
