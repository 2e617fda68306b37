#pragma once

#include <algorithm>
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
  double mResidentHalfway = 0.0;  // after the first half of the cycles
  double mResidentAfter = 0.0;

  // Growth that both halves of the cycles show (the smaller of the two): memory kept per cycle
  // grows both, a pool that grows once (the allocator's, the software renderer's) only one.
  double steadyGrowth() const {
    return std::min(mResidentHalfway - mResidentBefore, mResidentAfter - mResidentHalfway);
  }
};

// Runs `cycle` 5 times first (lazily made process-wide objects such as thread pools and caches
// settle), then `cycles` times between the two measurements, and prints them. Stops early when
// `cycle` records a fatal test failure; the caller then returns.
CycleUsage MeasureCycles(const std::function<void()>& cycle, int cycles);

}  // namespace okaapi_test
