/*
 * Measures this process's thread count and resident memory from Linux /proc, for tests that repeat
 * a set-up/tear-down cycle and look for leaks. MeasureCycles warms the cycle up, takes both
 * measurements, runs the cycles while sampling resident memory every CycleUsage::kSampleInterval
 * cycles, then measures again. steadyGrowth turns those samples into per-interval steps and scales
 * their median to half the run.
 */
#include "support/ProcessUsage.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "OKAVision/Common/HelperPool.h"

namespace okaapi_test {

int ThreadCount() {
  int count = 0;
  if (DIR* directory = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(directory)) {
      // Skips the "." and ".." entries, which are not threads.
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      // A task whose comm cannot be read leaves the name empty and is counted.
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
  // statm's first field is the total size and the second the resident size, both in pages; if the
  // read fails, resident stays 0 and the result is 0.
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

double CycleUsage::steadyGrowth() const {
  std::vector<double> steps;
  for (std::size_t i = 1; i < mResidentSamples.size(); ++i) {
    steps.push_back(mResidentSamples[i] - mResidentSamples[i - 1]);
  }
  if (steps.empty()) return 0.0;
  // For an even number of steps this takes the upper of the two middle values: 6 steps give index
  // 3, the fourth smallest.
  const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
  std::nth_element(steps.begin(), middle, steps.end());
  // The median covers kSampleInterval cycles, so 200 cycles with a median step of 0.3 MB give 0.3
  // * (0.5 * 200 / 10) = 3 MB.
  return *middle * (0.5 * mCycles / kSampleInterval);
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
    // Samples are taken at cycles 0, 10, 20 and so on; the first reuses mResidentBefore instead of
    // measuring again.
    if (usage.mCycles % CycleUsage::kSampleInterval == 0) {
      usage.mResidentSamples.push_back(usage.mCycles == 0 ? usage.mResidentBefore
                                                          : ResidentMegabytes());
    }
    cycle();
    if (::testing::Test::HasFatalFailure()) return usage;
  }
  usage.mThreadsAfter = ThreadCount();
  usage.mResidentAfter = ResidentMegabytes();
  // The final sample is added only when every step spans a full interval: 100 cycles give 11
  // samples, while 95 cycles end at the sample taken at cycle 90.
  if (usage.mCycles % CycleUsage::kSampleInterval == 0) {
    usage.mResidentSamples.push_back(usage.mResidentAfter);
  }
  std::printf("%d cycles: threads %d -> %d, resident %.1f -> %.1f MB, steady growth %.2f MB "
              "per half\n",
              usage.mCycles, usage.mThreadsBefore, usage.mThreadsAfter, usage.mResidentBefore,
              usage.mResidentAfter, usage.steadyGrowth());
  return usage;
}

}  // namespace okaapi_test
