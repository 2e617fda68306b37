// ctest-labels: threaded
#include "OKAVision/Common/HelperPool.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "OKAVision/Common/CoreCount.h"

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

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
