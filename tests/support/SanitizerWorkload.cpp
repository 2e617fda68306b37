/*
 * Reads OKAAPI_TEST_FULL_WORKLOAD once and caches it; only the exact value "1" turns the full
 * workload on.
 */
#include "support/SanitizerWorkload.h"

#include <cstdlib>
#include <cstring>

namespace okaapi_test {

bool FullWorkloadRequested() {
  static const bool full = [] {
    const char* value = std::getenv("OKAAPI_TEST_FULL_WORKLOAD");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return full;
}

}  // namespace okaapi_test
