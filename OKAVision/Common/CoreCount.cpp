/*
 * Decides how many worker threads to use. The core count comes from the process's CPU affinity and
 * is computed once. A busy flag is derived from the one-minute load average and refreshed at most
 * every 500 ms. UsableThreadCount combines the two.
 */
#include "OKAVision/Common/CoreCount.h"

#include <sched.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace OKAVision {

int32 AvailableCores() {
  // The static initialiser runs once, on the first call, even when several threads call at the
  // same time.
  static const int32 cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    // Used when the affinity query fails; a result of 0 from hardware_concurrency becomes 1.
    return std::max(1, static_cast<int32>(std::thread::hardware_concurrency()));
  }();
  return cores;
}

bool MachineBusy() {
  // Re-read at most every half second: the load average changes slowly.
  static std::atomic<int64> nextCheck{0};
  static std::atomic<bool> busy{false};
  const int64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
  if (now >= nextCheck.load(std::memory_order_relaxed)) {
    // The next check time is stored before the load is read, so other callers inside the window
    // keep the previous flag.
    nextCheck.store(now + 500, std::memory_order_relaxed);
    double load = 0.0;
    // Example: with 8 processors, a load of 8.6 counts as busy. If getloadavg fails, the machine
    // counts as not busy.
    busy.store(getloadavg(&load, 1) == 1 && load > get_nprocs() + 0.5,
               std::memory_order_relaxed);
  }
  return busy.load(std::memory_order_relaxed);
}

int32 UsableThreadCount(int32 requested) {
  const int32 wanted = std::max(1, requested);
  // Example: on 8 free cores a request for 4 gives 4. A request for 16, or any request while the
  // machine is busy, gives 1 rather than a capped count.
  return wanted <= AvailableCores() && !MachineBusy() ? wanted : 1;
}

}  // namespace OKAVision
