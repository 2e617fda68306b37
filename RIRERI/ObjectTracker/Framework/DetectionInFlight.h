#pragma once

#include <condition_variable>
#include <mutex>

#include "OKAVision/Common/Types.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

// The detector's search in flight, as the frame being tracked sees it: the frame searched and
// its reach, the most frames a detection of that frame may lie behind the frame it is handed to
// and still be carried forward there. The tracker waits at that distance until the search ends:
// a host that feeds frames faster than the detector searches them (back to back, on one core)
// gets each detection within its reach, as a host paced at camera rate does without waiting.
//
// States: idle, or searching (begin() .. end()) one frame with a reach that may change while it
// runs (setReach()).
//
// Threads: any thread may call any operation. The detector node begins on the stepping thread,
// sets the reach and ends on its worker; the tracker waits on the stepping thread.
class DetectionInFlight {
 public:
  // Marks a search of `frame` with `reach` (frames, at least 0) in flight.
  void begin(const ElementID& frame, OKAVision::int64 reach);
  // Changes the reach of the search in flight; nothing while idle.
  void setReach(OKAVision::int64 reach);
  // Marks the search ended and wakes the waiting tracker; nothing while idle.
  void end();

  // Blocks while a search of a frame `reach` or more frames before `current` is in flight: were
  // `current` tracked without its detections, they could reach no later frame. Returns whether
  // it waited; at once for an invalid `current`. A search that never ends blocks for good: the
  // detector ends every search it begins, also when it fails or stops.
  bool waitWithinReach(const ElementID& current);

  bool searching() const;

 private:
  bool outOfReach(OKAVision::int64 current) const;  // under mMutex

  // Leaf lock: held only inside one operation.
  mutable std::mutex mMutex;
  std::condition_variable mEnded;  // notified by end() and setReach()
  bool mSearching = false;
  OKAVision::int64 mFrame = ElementID::kInvalidID;
  OKAVision::int64 mReach = 0;
};

}  // namespace RIRERI
