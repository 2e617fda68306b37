#include "support/SanitizerWorkload.h"

#include <cstdlib>
#include <cstring>

namespace okaapi_test {

bool ReducedWorkload() {
  if (!kSanitizerBuild) return false;
  static const bool reduced = [] {
    const char* full = std::getenv("OKAAPI_TEST_FULL_WORKLOAD");
    return full == nullptr || std::strcmp(full, "1") != 0;
  }();
  return reduced;
}

}  // namespace okaapi_test
