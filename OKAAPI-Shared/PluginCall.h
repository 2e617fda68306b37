#pragma once

// The plug-in's call lock: every export that reaches the library holds it for its duration, so
// that cleanup() from one thread waits for a frame another thread is processing, and two host
// threads never drive the library at once. The render event does not take it.
//
// A thread that already holds the lock (an export's log callback that calls the plug-in again)
// does not lock again; its nested call runs inside the outer one.
namespace okaapi_shared {

class PluginCall {
 public:
  // Takes the lock unless this thread holds it already.
  PluginCall();
  ~PluginCall();
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

  // Whether the calling thread holds the lock (it is inside an export).
  static bool heldByThisThread();

  // Marks the plug-in closed for the rest of the process: the state's teardown at exit calls it
  // under the lock, so exports that take the lock afterwards (from host threads still running,
  // or from static destructors that run later) find it closed and return their fallback.
  static void close();
  static bool closed();
};

}  // namespace okaapi_shared
