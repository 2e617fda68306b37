#pragma once

namespace okaapi_test {

// Whether OKAAPI_TEST_FULL_WORKLOAD=1 is set in the environment.
bool FullWorkloadRequested();

// The rest has internal linkage: each translation unit gets its own copy, since the test kit is
// compiled without sanitizer instrumentation in the AddressSanitizer build while the test
// programs are instrumented, and a shared copy could come from either.
namespace {

// True in AddressSanitizer and ThreadSanitizer builds, which run many times slower than Release.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// Whether the heaviest accuracy tests run only a part of their views, frames or runs: true in
// sanitizer builds, which look for memory and threading errors (a part exercises the same code)
// and leave the accuracy figures to the Release build. OKAAPI_TEST_FULL_WORKLOAD=1 in the
// environment runs the whole workload there too. Always false in other builds.
[[maybe_unused]] bool ReducedWorkload() { return kSanitizerBuild && !FullWorkloadRequested(); }

// `full` when the whole workload runs, else `reduced`.
template <typename T>
T WorkloadSize(T full, T reduced) {
  return ReducedWorkload() ? reduced : full;
}

}  // namespace
}  // namespace okaapi_test
