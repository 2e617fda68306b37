#include "PluginLog.h"

#include <atomic>

namespace okaapi_shared {

namespace {

// Written on the host thread, read on every thread that logs (render thread included).
std::atomic<PluginLogCallback> gHostLogCallback{nullptr};

// Set while the host callback runs on this thread: texts its own calls into the plug-in cause
// are dropped, so the callback never recurses into itself.
thread_local bool tInsideHostCallback = false;

void CallHost(const char* text, std::int32_t level) {
  PluginLogCallback callback = gHostLogCallback.load(std::memory_order_acquire);
  if (callback == nullptr || tInsideHostCallback) return;
  struct Scope {
    Scope() { tInsideHostCallback = true; }
    ~Scope() { tInsideHostCallback = false; }
  } scope;
  callback(text, level);
}

// Withdraws the bridge at unload. Created after the library's logger, so it ends before it.
struct BridgeRegistration {
  ~BridgeRegistration() { TALVIQ::LOG::registerLogCallbackFunction(nullptr); }
};

}  // namespace

void RegisterLogBridge() {
  TALVIQ::LOG::registerLogCallbackFunction(&ForwardLogMessage);
  static BridgeRegistration registration;
}

void SetHostLogCallback(PluginLogCallback callback) {
  if (callback != nullptr) gHostLogCallback.store(callback, std::memory_order_release);
}

void SendPluginMessage(MessageLevel level, const std::string& text) {
  CallHost(text.c_str(), static_cast<std::int32_t>(level));
}

void ForwardLogMessage(const std::string& line, TALVIQ::LOG::LogLevel level) {
  CallHost(line.c_str(), static_cast<std::int32_t>(level));
}

std::string NotInResultsMessage(const char* name) {
  return "\"" + std::string(name) + "\" is not in tracking results";
}

}  // namespace okaapi_shared
