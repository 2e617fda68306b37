/*
 * Runs a test body in a forked child and turns the child's wait status into a ChildOutcome. The
 * parent polls every 5 ms until the child ends or the limit passes, and describe() renders the
 * outcome for test messages.
 */
#include "support/ChildProcess.h"

#include <csignal>
#include <cstdlib>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace okaapi_test {

std::string ChildOutcome::describe() const {
  if (timedOut) return "timed out";
  if (exited) return "exit " + std::to_string(exitCode);
  return "signal " + std::to_string(signal);
}

ChildOutcome RunInChild(const std::function<int()>& body, ChildExit exit,
                        std::chrono::milliseconds limit) {
  ChildOutcome outcome;
  const pid_t child = fork();
  if (child < 0) return outcome;  // neither exited nor timed out: a failed run
  if (child == 0) {
    int code = 1;
    // Catching everything keeps an exception thrown in the child from propagating up through the
    // caller's stack; the child exits with status 2 instead.
    try {
      code = body();
    } catch (...) {
      code = 2;
    }
    if (exit == ChildExit::kNormal) std::exit(code);
    // _exit skips the atexit handlers and static destructors that the child inherited from the
    // parent.
    _exit(code);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(child, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child, SIGKILL);
      // The blocking wait after SIGKILL reaps the child, so no zombie is left behind.
      waitpid(child, &status, 0);
      outcome.timedOut = true;
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // waitpid returned -1, an error, so the outcome reports neither an exit nor a timeout.
  if (done != child) return outcome;
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace okaapi_test
