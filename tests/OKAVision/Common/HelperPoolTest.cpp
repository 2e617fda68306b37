// ctest-labels: threaded
#include "OKAVision/Common/HelperPool.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "OKAVision/Common/CoreCount.h"
#include "OKAVision/Common/ThreadPriority.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Names of this process's threads by thread id.
std::map<std::string, std::string> ThreadNames() {
  std::map<std::string, std::string> names;
  if (DIR* directory = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(directory)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::getline(comm, names[entry->d_name]);
    }
    closedir(directory);
  }
  return names;
}

TEST(HelperPoolTest, HelpersCarryThePoolNameAsSoonAsTheirFirstJobReturns) {
  // Thread counts taken right after a job leave the pool's helpers out by name, even when the
  // caller finished every part before a new helper was first scheduled.
  if (AvailableCores() < 2) GTEST_SKIP() << "one core: the pool starts no helper";
  // A first thread makes the sanitizers start their own threads before the count.
  std::thread([] {}).join();
  const std::map<std::string, std::string> before = ThreadNames();
  HelperPool::Instance().run(2, 1, [](void*, int32) {}, nullptr);
  int started = 0;
  for (const auto& [id, name] : ThreadNames()) {
    if (before.count(id) != 0) continue;
    ++started;
    EXPECT_EQ(name, HelperPool::kHelperThreadName);
  }
  EXPECT_EQ(started, 1);
}

// Helpers started ahead of any job run at the priority of the thread that started them, not at
// that of a later caller with a lower one; no more than the cores allow are started.
TEST(HelperPoolTest, HelpersStartedAheadKeepTheStartersPriority) {
  if (AvailableCores() < 2) GTEST_SKIP() << "one core: the pool starts no helper";
  HelperPool::Instance().startHelpers(AvailableCores() + 4);
  const auto helpers = [] {
    int count = 0;
    for (const auto& [id, name] : ThreadNames()) count += name == HelperPool::kHelperThreadName;
    return count;
  };
  EXPECT_EQ(helpers(), AvailableCores() - 1);
  const int32 starter = CallingThreadNice();
  std::thread([] {
    LowerCallingThreadPriorityTo(CallingThreadNice() + 5);
    HelperPool::Instance().startHelpers(AvailableCores());
    HelperPool::Instance().run(2, 1, [](void*, int32) {}, nullptr);
  }).join();
  EXPECT_EQ(helpers(), AvailableCores() - 1) << "none started at the lower priority";
  for (const auto& [id, name] : ThreadNames()) {
    if (name != HelperPool::kHelperThreadName) continue;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(id)));
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(nice, starter) << "helper " << id;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
