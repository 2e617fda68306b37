#pragma once

#include <exception>

#include "PluginCall.h"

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

// Guarded() and GuardedVoid() under the plug-in's call lock: for exports that reach the library.
// Once the plug-in is closed (its state torn down at exit) the body is skipped and the fallback
// returned.
template <typename T, typename Body>
T GuardedCall(T fallback, Body&& body) noexcept {
  try {
    const PluginCall call;
    if (PluginCall::closed()) return fallback;
    return body();
  } catch (...) {
    return fallback;
  }
}

template <typename Body>
void GuardedCallVoid(Body&& body) noexcept {
  try {
    const PluginCall call;
    if (PluginCall::closed()) return;
    body();
  } catch (...) {
  }
}

}  // namespace okaapi_shared
