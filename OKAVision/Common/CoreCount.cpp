#include "OKAVision/Common/CoreCount.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace OKAVision {

int32 AvailableCores() {
  static const int32 cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int32>(std::thread::hardware_concurrency()));
  }();
  return cores;
}

int32 UsableThreadCount(int32 requested) {
  const int32 wanted = std::max(1, requested);
  return wanted <= AvailableCores() ? wanted : 1;
}

}  // namespace OKAVision
