/*
 * Tracks one detector search under a mutex: begin, setReach and end change the searched frame, its
 * reach and whether it runs. waitWithinReach sleeps on the condition variable until outOfReach
 * turns false. setReach and end notify after releasing the lock, so woken waiters do not block on
 * it at once.
 */
#include "RIRERI/ObjectTracker/Framework/DetectionInFlight.h"

#include <algorithm>

namespace RIRERI {

void DetectionInFlight::begin(const ElementID& frame, OKAVision::int64 reach) {
  std::lock_guard<std::mutex> lock(mMutex);
  mSearching = true;
  mFrame = frame.mID;
  // A negative reach becomes 0, which makes any frame at or after the searched one wait.
  mReach = std::max<OKAVision::int64>(reach, 0);
}

void DetectionInFlight::setReach(OKAVision::int64 reach) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mSearching) return;
    mReach = std::max<OKAVision::int64>(reach, 0);
  }
  mEnded.notify_all();
}

void DetectionInFlight::end() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mSearching) return;
    mSearching = false;
  }
  mEnded.notify_all();
}

bool DetectionInFlight::waitWithinReach(const ElementID& current) {
  // Checked without the lock, since an invalid id can never be out of reach.
  if (current.mID == ElementID::kInvalidID) return false;
  std::unique_lock<std::mutex> lock(mMutex);
  if (!outOfReach(current.mID)) return false;
  // The predicate is re-checked after each wake, so spurious wakeups and a reach that still blocks
  // keep waiting.
  mEnded.wait(lock, [this, &current] { return !outOfReach(current.mID); });
  return true;
}

bool DetectionInFlight::searching() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSearching;
}

bool DetectionInFlight::outOfReach(OKAVision::int64 current) const {
  // Example: frame 10, reach 3: current 13 gives 3 >= 3 and waits, current 12 does not. A search
  // begun with an invalid frame never blocks.
  return mSearching && mFrame != ElementID::kInvalidID && current - mFrame >= mReach;
}

}  // namespace RIRERI
