#pragma once

#include <atomic>

#include "OKAVision/Common/Types.h"

namespace RIRERI {

// A 32-bit spin flag (0 free, 1 taken) for sections of a few instructions, such as copying a
// frame id. lock() exchanges 1 in until it takes out 0, without yielding; unlock() stores 0.
// Meets BasicLockable, so std::lock_guard works with it. Never hold it across other work.
class SpinFlag {
 public:
  void lock() noexcept {
    while (mFlag.exchange(1, std::memory_order_acquire) != 0) {
    }
  }
  void unlock() noexcept { mFlag.store(0, std::memory_order_release); }

 private:
  std::atomic<OKAVision::int32> mFlag{0};
};

}  // namespace RIRERI
