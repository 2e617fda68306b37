#pragma once

#include <functional>
#include <vector>

namespace okaapi_test {

// Threads of this process now (entries of /proc/self/task), without the process-wide helper
// pool's: the pool starts helpers as the machine's load allows and keeps them, so they come and
// go with the load, not with what a test creates.
int ThreadCount();

// Resident memory of this process now, in MiB (/proc/self/statm).
double ResidentMegabytes();

// Threads and resident memory before and after a run of set-up/tear-down cycles.
struct CycleUsage {
  static constexpr int kSampleInterval = 10;  // cycles between two resident-memory samples

  int mCycles = 0;
  int mThreadsBefore = 0;
  int mThreadsAfter = 0;
  double mResidentBefore = 0.0;
  double mResidentAfter = 0.0;
  std::vector<double> mResidentSamples;  // every kSampleInterval cycles, the first before any

  // Growth over half of the cycles at the rate most sample intervals show (their median):
  // memory kept per cycle raises every interval, while the pools that grow in a few steps
  // under load (the allocator's, the software renderer's) raise only a few of them.
  double steadyGrowth() const;
};

// Runs `cycle` 5 times first (lazily made process-wide objects such as thread pools and caches
// settle), then `cycles` times between the two measurements, and prints them. Stops early when
// `cycle` records a fatal test failure; the caller then returns.
CycleUsage MeasureCycles(const std::function<void()>& cycle, int cycles);

}  // namespace okaapi_test
