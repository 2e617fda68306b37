#pragma once

#include <sched.h>

namespace okaapi_test {

// Holds the process (the calling thread and the threads it starts later) to the first `cores`
// of the CPUs it may use, and restores the old set at the end of the scope. Nothing is limited
// for `cores` <= 0 or when the set cannot be read.
class CoreLimit {
 public:
  explicit CoreLimit(int cores) {
    mRestore = sched_getaffinity(0, sizeof(mOld), &mOld) == 0;
    if (!mRestore || cores <= 0) return;
    cpu_set_t limited;
    CPU_ZERO(&limited);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
      if (CPU_ISSET(cpu, &mOld)) {
        CPU_SET(cpu, &limited);
        ++taken;
      }
    }
    sched_setaffinity(0, sizeof(limited), &limited);
  }
  ~CoreLimit() {
    if (mRestore) sched_setaffinity(0, sizeof(mOld), &mOld);
  }
  CoreLimit(const CoreLimit&) = delete;
  CoreLimit& operator=(const CoreLimit&) = delete;

 private:
  cpu_set_t mOld;
  bool mRestore = false;
};

}  // namespace okaapi_test
