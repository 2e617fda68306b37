#pragma once

namespace okaapi_test {

// True in AddressSanitizer and ThreadSanitizer builds, which run many times slower than Release.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif

// Whether the heaviest accuracy tests run only a part of their views, frames or runs: true in
// sanitizer builds, which look for memory and threading errors (a part exercises the same code)
// and leave the accuracy figures to the Release build. OKAAPI_TEST_FULL_WORKLOAD=1 in the
// environment runs the whole workload there too. Always false in other builds.
bool ReducedWorkload();

// `full` when the whole workload runs, else `reduced`.
template <typename T>
T WorkloadSize(T full, T reduced) {
  return ReducedWorkload() ? reduced : full;
}

}  // namespace okaapi_test
