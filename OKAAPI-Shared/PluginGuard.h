#pragma once

#include <exception>

// Keeps exceptions from crossing the flat interface: runs `body` and returns `fallback` when it
// throws.
namespace okaapi_shared {

template <typename T, typename Body>
T Guarded(T fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

template <typename Body>
void GuardedVoid(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace okaapi_shared
