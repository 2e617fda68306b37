#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace okaapi_test {

// A one-shot signal between test threads: wait() blocks until open() has been called, or
// until the timeout passes (then it returns false, so a broken test fails instead of hanging).
class Gate {
 public:
  // Notifies under the lock, so a waiter that destroys the gate after waking cannot race the
  // notification.
  void open() {
    std::lock_guard<std::mutex> lock(mMutex);
    mOpen = true;
    mCondition.notify_all();
  }

  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCondition.wait_for(lock, timeout, [this] { return mOpen; });
  }

  bool isOpen() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mOpen;
  }

 private:
  mutable std::mutex mMutex;
  std::condition_variable mCondition;
  bool mOpen = false;
};

// Waits until `condition()` holds, re-checking it every `poll`; false after the timeout.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(10),
               std::chrono::microseconds poll = std::chrono::microseconds(200)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace okaapi_test
