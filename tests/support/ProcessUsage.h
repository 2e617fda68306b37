#pragma once

#include <functional>

namespace okaapi_test {

// Threads of this process now (entries of /proc/self/task), without the process-wide helper
// pool's: the pool starts helpers as the machine's load allows and keeps them, so they come and
// go with the load, not with what a test creates.
int ThreadCount();

// Resident memory of this process now, in MiB (/proc/self/statm).
double ResidentMegabytes();

// Threads and resident memory before and after a run of set-up/tear-down cycles.
struct CycleUsage {
  int mCycles = 0;
  int mThreadsBefore = 0;
  int mThreadsAfter = 0;
  double mResidentBefore = 0.0;
  double mResidentAfter = 0.0;
};

// Runs `cycle` 5 times first (lazily made process-wide objects such as thread pools and caches
// settle), then `cycles` times between the two measurements, and prints them. Stops early when
// `cycle` records a fatal test failure; the caller then returns.
CycleUsage MeasureCycles(const std::function<void()>& cycle, int cycles);

}  // namespace okaapi_test
