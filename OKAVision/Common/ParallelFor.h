#pragma once

#include <algorithm>
#include <thread>
#include <vector>

#include "OKAVision/Common/CoreCount.h"
#include "OKAVision/Common/Types.h"

#if defined(__SANITIZE_THREAD__)
#define OKA_PARALLEL_FOR_THREADS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OKA_PARALLEL_FOR_THREADS 1
#endif
#endif

namespace OKAVision {

// Runs body(i) for i in [0, count) on `threads` threads with a static schedule: each thread takes
// one contiguous run of iterations. Returns when all have run. The thread count goes through
// UsableThreadCount (never more threads than cores; one when the machine has fewer than asked),
// and no more threads than iterations are started; one thread runs the loop inline.
// Iterations must be independent. OpenMP does the work; under ThreadSanitizer, whose runtime
// cannot see OpenMP's barriers, plain std::threads split the range the same way.
template <typename Body>
void ParallelFor(int32 count, int32 threads, Body&& body) {
  if (count <= 0) return;
  const int32 n = std::min(UsableThreadCount(threads), count);
  if (n == 1) {
    for (int32 i = 0; i < count; ++i) body(i);
    return;
  }
#if defined(OKA_PARALLEL_FOR_THREADS)
  const int32 used = n;
  const int32 base = count / used;
  const int32 extra = count % used;
  std::vector<std::thread> workers;
  int32 begin = 0;
  for (int32 t = 0; t < used; ++t) {
    const int32 end = begin + base + (t < extra ? 1 : 0);
    workers.emplace_back([&body, begin, end] {
      for (int32 i = begin; i < end; ++i) body(i);
    });
    begin = end;
  }
  for (std::thread& worker : workers) worker.join();
#else
#pragma omp parallel for schedule(static) num_threads(n)
  for (int32 i = 0; i < count; ++i) body(i);
#endif
}

}  // namespace OKAVision
