#pragma once

#include <algorithm>
#include <type_traits>

#include "OKAVision/Common/CoreCount.h"
#include "OKAVision/Common/HelperPool.h"
#include "OKAVision/Common/Types.h"

namespace OKAVision {

// Runs body(i) for i in [0, count) on up to `threads` threads; returns when all have run.
// Iterations must be independent. The range is cut into contiguous runs, a few per thread; the
// calling thread works through the runs and HelperPool helpers take runs as they wake, so the
// caller never waits for a helper that is not running. The thread count goes
// through UsableThreadCount (never more threads than cores; one when the machine has fewer than
// asked); one thread runs the loop inline.
template <typename Body>
void ParallelFor(int32 count, int32 threads, Body&& body) {
  if (count <= 0) return;
  const int32 n = std::min(UsableThreadCount(threads), count);
  if (n == 1) {
    for (int32 i = 0; i < count; ++i) body(i);
    return;
  }
  // Several runs per thread: a helper that the system pauses holds back only a small run.
  constexpr int32 kRunsPerThread = 8;
  const int32 runs = std::min(count, n * kRunsPerThread);
  struct Runs {
    std::remove_reference_t<Body>* body;
    int32 count;
    int32 runs;
  } context{&body, count, runs};
  HelperPool::Instance().run(
      runs, n - 1,
      [](void* opaque, int32 run) {
        const Runs& r = *static_cast<const Runs*>(opaque);
        const int32 begin = static_cast<int32>(static_cast<int64>(r.count) * run / r.runs);
        const int32 end = static_cast<int32>(static_cast<int64>(r.count) * (run + 1) / r.runs);
        for (int32 i = begin; i < end; ++i) (*r.body)(i);
      },
      &context);
}

}  // namespace OKAVision
