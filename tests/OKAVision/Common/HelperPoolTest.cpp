// ctest-labels: threaded
#include "OKAVision/Common/HelperPool.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "OKAVision/Common/CoreCount.h"

namespace OKAVision {
namespace {
namespace OKAAPI_TEST_UNIT {

// Names of this process's threads other than the calling one.
std::vector<std::string> OtherThreadNames() {
  std::vector<std::string> names;
  const std::string self = std::to_string(gettid());
  if (DIR* directory = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(directory)) {
      if (entry->d_name[0] == '.' || self == entry->d_name) continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      names.push_back(name);
    }
    closedir(directory);
  }
  return names;
}

TEST(HelperPoolTest, HelpersCarryThePoolNameAsSoonAsTheirFirstJobReturns) {
  // Thread counts taken right after a job leave the pool's helpers out by name, even when the
  // caller finished every part before a new helper was first scheduled.
  if (AvailableCores() < 2) GTEST_SKIP() << "one core: the pool starts no helper";
  HelperPool::Instance().run(2, 1, [](void*, int32) {}, nullptr);
  const std::vector<std::string> names = OtherThreadNames();
  EXPECT_FALSE(names.empty());
  for (const std::string& name : names) EXPECT_EQ(name, HelperPool::kHelperThreadName);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace OKAVision
