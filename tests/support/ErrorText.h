#pragma once

#include <string>

namespace okaapi_test {

// Stores `reason` in `error` when one is given and returns false, so that a writer can end with
// `return Fail(error, "...")`.
inline bool Fail(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

}  // namespace okaapi_test
