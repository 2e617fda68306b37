#include "support/ProcessUsage.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "OKAVision/Common/HelperPool.h"

namespace okaapi_test {

int ThreadCount() {
  int count = 0;
  if (DIR* directory = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(directory)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name != OKAVision::HelperPool::kHelperThreadName) ++count;
    }
    closedir(directory);
  }
  return count;
}

double ResidentMegabytes() {
  // Free heap memory first goes back to the system: the threads a cycle starts each take one of
  // the allocator's arenas, and how many arenas hold freed pages depends on thread timing, not
  // on what the process keeps.
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

CycleUsage MeasureCycles(const std::function<void()>& cycle, int cycles) {
  CycleUsage usage;
  for (int i = 0; i < 5; ++i) {
    cycle();
    if (::testing::Test::HasFatalFailure()) return usage;
  }
  usage.mThreadsBefore = ThreadCount();
  usage.mResidentBefore = ResidentMegabytes();
  for (; usage.mCycles < cycles; ++usage.mCycles) {
    if (usage.mCycles == cycles / 2) usage.mResidentHalfway = ResidentMegabytes();
    cycle();
    if (::testing::Test::HasFatalFailure()) return usage;
  }
  usage.mThreadsAfter = ThreadCount();
  usage.mResidentAfter = ResidentMegabytes();
  std::printf("%d cycles: threads %d -> %d, resident %.1f -> %.1f -> %.1f MB\n", usage.mCycles,
              usage.mThreadsBefore, usage.mThreadsAfter, usage.mResidentBefore,
              usage.mResidentHalfway, usage.mResidentAfter);
  return usage;
}

}  // namespace okaapi_test
