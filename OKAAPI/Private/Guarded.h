#pragma once

#include <utility>

namespace TALVIQ {

// Runs `body` and returns its result, or `fallback` when it throws: no exception crosses the
// exported interface (the only ones possible are allocation and system errors).
template <typename Result, typename Body>
Result Guarded(Result fallback, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return fallback;
  }
}

template <typename Body>
void GuardedVoid(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace TALVIQ
