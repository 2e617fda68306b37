#pragma once

#include <condition_variable>
#include <mutex>

#include "OKAVision/Common/Types.h"

namespace OKAVision {

// Worker threads that help a calling thread through a list of independent parts, without
// making it wait for a helper that is not running.
//
// The caller publishes its parts and works through them itself; helpers that wake in time take
// parts as well (each part is taken once). When every part has been taken, the caller waits
// only for the parts that helpers are still running, never for a helper that has not started
// (on a loaded or small machine the caller then simply does all the work). One caller at a time
// is helped; a second caller meanwhile runs its parts alone.
//
// One pool serves the process: created at the first use, with at most AvailableCores() - 1
// helpers, started as needed. It is never destroyed: idle helpers sleep on a condition variable
// and end with the process. Thread-safe.
class HelperPool {
 public:
  // The name every helper thread carries (as the system lists it, e.g. /proc/<pid>/task/*/comm).
  static constexpr const char* kHelperThreadName = "oka-helper";

  using PartFunction = void (*)(void* context, int32 part);

  static HelperPool& Instance();

  // Runs function(context, p) for every part p in [0, parts) on the calling thread and on up to
  // `helpers` helper threads; returns when all have run.
  void run(int32 parts, int32 helpers, PartFunction function, void* context);

 private:
  struct Job;

  HelperPool() = default;
  void helperLoop();

  // Lock order: mMutex is the only lock; part functions run without it.
  std::mutex mMutex;
  std::condition_variable mWake;  // a job was published
  std::condition_variable mDone;  // a helper left the job
  Job* mJob = nullptr;            // the job being helped, null when none
  uint64 mGeneration = 0;         // jobs published so far
  int32 mHelpers = 0;             // helper threads started
};

}  // namespace OKAVision
