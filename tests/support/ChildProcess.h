#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace okaapi_test {

// How a child process ended.
struct ChildOutcome {
  bool timedOut = false;  // killed after the time limit
  bool exited = false;    // ended through exit(): `exitCode` holds its status
  int exitCode = -1;
  int signal = 0;         // the signal that ended it, 0 when it exited

  bool cleanExit() const { return !timedOut && exited && exitCode == 0; }
  // "exit 0", "exit 1", "signal 11", "timed out" (for test messages).
  std::string describe() const;
};

// How the child leaves once `body` has returned.
enum class ChildExit {
  kImmediate,  // _exit(): no static destructor or exit handler runs
  kNormal,     // std::exit(): static destructors run, as at the end of a host's main()
};

// Runs `body` in a forked child and waits up to `limit` for it; a child still running then is
// killed with SIGKILL and reported as timed out. The child exits with the value `body` returns.
// Call only while the calling process runs a single thread (fork copies the caller's thread
// alone).
ChildOutcome RunInChild(const std::function<int()>& body, ChildExit exit,
                        std::chrono::milliseconds limit);

}  // namespace okaapi_test
