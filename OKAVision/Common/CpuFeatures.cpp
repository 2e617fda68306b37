/*
 * Decides which SIMD kernels may run. Each CpuHas* probes the processor once through the
 * compiler's CPU builtins and caches the answer in a function-local static. Each Use* combines
 * that answer with the process-wide switches: SetSimdEnabled gates every Use* query, while
 * SetAvx512Enabled gates only the AVX-512 ones, so switching it off leaves UseAvx2 unchanged.
 */
#include "OKAVision/Common/CpuFeatures.h"

#include <atomic>

namespace OKAVision {
namespace {
// The switches are relaxed atomics because no other data is published through them; a flip while
// kernels run changes only the queries made after it.
std::atomic<bool> gSimdEnabled{true};
std::atomic<bool> gAvx512Enabled{true};
}  // namespace

bool CpuHasAvx2() {
  static const bool hasAvx2 = [] {
    // Called before the probe so the builtin's feature data is filled even when this runs before
    // static constructors; the static runs the probe once, thread-safe.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return hasAvx2;
}

bool CpuHasFma() {
  static const bool hasFma = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") != 0;
  }();
  return hasFma;
}

bool UseAvx2() { return CpuHasAvx2() && gSimdEnabled.load(std::memory_order_relaxed); }

bool CpuHasAvx512Popcount() {
  static const bool hasAvx512Popcount = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 &&
           __builtin_cpu_supports("avx512vpopcntdq") != 0;
  }();
  return hasAvx512Popcount;
}

bool UseAvx512Popcount() {
  return CpuHasAvx512Popcount() && gSimdEnabled.load(std::memory_order_relaxed) &&
         gAvx512Enabled.load(std::memory_order_relaxed);
}

bool CpuHasAvx512() {
  static const bool hasAvx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return hasAvx512;
}

bool UseAvx512() {
  return CpuHasAvx512() && gSimdEnabled.load(std::memory_order_relaxed) &&
         gAvx512Enabled.load(std::memory_order_relaxed);
}

bool CpuHasAvx512Bw() {
  static const bool hasAvx512Bw = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
  }();
  return hasAvx512Bw;
}

bool UseAvx512Bw() {
  return CpuHasAvx512Bw() && gSimdEnabled.load(std::memory_order_relaxed) &&
         gAvx512Enabled.load(std::memory_order_relaxed);
}

void SetAvx512Enabled(bool enabled) { gAvx512Enabled.store(enabled, std::memory_order_relaxed); }

void SetSimdEnabled(bool enabled) { gSimdEnabled.store(enabled, std::memory_order_relaxed); }

}  // namespace OKAVision
