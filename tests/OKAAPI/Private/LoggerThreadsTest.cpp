// ctest-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "OKAAPI/Log.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"
#include "support/LogCapture.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using TALVIQ::Logger;
namespace Messages = TALVIQ::Messages;

// Atomic because four logging threads invoke the callback at the same time.
std::atomic<int> gCallbackCount{0};
std::atomic<int> gMalformedLines{0};

void CountingCallback(const std::string& line, TALVIQ::LOG::LogLevel) {
  ++gCallbackCount;
  // Each forwarded line is exactly one pattern line.
  if (line.rfind("[TRACK] [", 0) != 0 || line.size() < 2 || line.find("\r\n") != line.size() - 2) {
    ++gMalformedLines;
  }
}

TEST(LoggerThreadsTest, ConcurrentLoggingKeepsEveryLineWhole) {
  okaapi_test::LogCapture capture;
  TALVIQ::LOG::registerLogCallbackFunction(&CountingCallback);
  constexpr int kThreads = 4;
  constexpr int kMessagesPerThread = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kMessagesPerThread; ++i) {
        Logger::instance().log(Messages::kTargetDimensionNegative, std::to_string(t));
        // Periodic full reads, plus the separate reader thread, make reads of the ring race with
        // writes.
        if (i % 50 == 0) TALVIQ::LOG::getAllLogMessages();
      }
    });
  }
  std::thread reader([] {
    for (int i = 0; i < 200; ++i) TALVIQ::LOG::getLastLogMessage();
  });
  for (auto& thread : threads) thread.join();
  reader.join();
  TALVIQ::LOG::registerLogCallbackFunction(nullptr);

  // 4 × 300 = 1200 callback calls, one per logged line, while the ring keeps only the newest
  // kRingCapacity of them.
  EXPECT_EQ(gCallbackCount.load(), kThreads * kMessagesPerThread);
  EXPECT_EQ(gMalformedLines.load(), 0);
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), Logger::kRingCapacity);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("[TRACK] [error] [E24100] [One dimension of target ", 0), 0u) << line;
    EXPECT_EQ(line.find("\r\n"), line.size() - 2) << line;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
