#pragma once

#include <cstddef>

#include "RIRERI/ObjectTracker/Framework/FrameHistory.h"
#include "RIRERI/SLAM/Common/ElementID.h"
#include "RIRERI/SLAM/Tracker/TrackResult.h"

namespace RIRERI {
namespace SLAM {

// The tracking results of the last five frames, keyed by frame id (ordered by mID), held in a
// FrameHistory. Every call locks the history's own mutex for its whole run, so any thread may
// call any function. Callers that hold the frame state's mMapMutex may call in (mMapMutex
// first); no lock is taken inside.
class TrackResultHistory {
 public:
  static constexpr std::size_t kCapacity = FrameHistory<TrackResult>::kCapacity;

  // Stores a copy of `result` under `frameID` unless that frame already has an entry (the first
  // entry is kept, nothing is dropped); a new entry first drops the smallest frame id when five
  // entries are held.
  void push(const ElementID& frameID, const TrackResult& result);

  // A copy of the entry with the largest frame id; a default TrackResult when empty.
  TrackResult latest() const;

  // A copy of the entry stored under `frameID` into `result`; false (untouched) when the frame
  // has no entry.
  bool find(const ElementID& frameID, TrackResult& result) const;

  std::size_t size() const;
  bool empty() const { return size() == 0; }

 private:
  FrameHistory<TrackResult> mResults;
};

}  // namespace SLAM
}  // namespace RIRERI
