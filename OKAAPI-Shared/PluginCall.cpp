#include "PluginCall.h"

#include <atomic>
#include <mutex>

namespace okaapi_shared {

namespace {

// Constant-initialised and trivially destroyed: usable from static destructors at exit.
std::mutex gCallMutex;
// Depth of nested exports on this thread; the lock is held while it is above 0.
thread_local int tCallDepth = 0;
// Set once the state's teardown at exit has begun; never cleared.
std::atomic<bool> gClosed{false};

}  // namespace

PluginCall::PluginCall() {
  if (tCallDepth == 0) gCallMutex.lock();
  ++tCallDepth;
}

PluginCall::~PluginCall() {
  if (--tCallDepth == 0) gCallMutex.unlock();
}

bool PluginCall::heldByThisThread() { return tCallDepth > 0; }

void PluginCall::close() { gClosed.store(true); }

bool PluginCall::closed() { return gClosed.load(); }

}  // namespace okaapi_shared
