#pragma once

#include <memory>
#include <string>

#include "RIRERI/ObjectTracker/Node/ProcessNode.h"
#include "RIRERI/SLAM/Framework/KeyframeCandidateCriteria.h"
#include "RIRERI/SLAM/Framework/SLAMConfig.h"
#include "RIRERI/SLAM/Framework/SLAMFrameState.h"
#include "RIRERI/SLAM/Tracker/MapPointTracker.h"

namespace RIRERI {
namespace SLAM {

// The SLAM pipeline's first node, run on the caller's thread once per frame: chooses the maps to
// track (the tracked one, else every active map), hands it a new relocalisation pose (tracking
// from it through the stored frames since the relocalised one), tracks the current frame with
// the map-point tracker, publishes the frame's result and the best map in the frame state and
// proposes keyframe candidates for the mapper.
//
// Locks, never nested: the frames' mutex inside the frame-state calls, the result histories'
// mutexes inside their calls, mMapMutex for the candidate test and insertion (and inside the
// tracker's copy-out).
class TrackerNode : public ProcessNode<SLAMFrameState> {
 public:
  TrackerNode(std::string name, const SLAMConfig& config);

  // Creates the map-point tracker over the state's camera and map mutex (factor 0.5, 4 levels),
  // replacing an earlier one, and resets the candidate criteria. Without a state or camera, or
  // when the tracker cannot be set up, the node stays without a tracker (process does nothing)
  // and false is returned.
  bool initialize();

  // Tracks the current frame (see the class comment). Returns at once without a tracker, a
  // stored current frame or maps.
  void process() override;

  // Whether `result` (tracked in `map`) is more than the criteria away from the map's last
  // keyframe; false when that keyframe is missing. The caller holds mMapMutex.
  bool isNewKeyframeCandidate(const Map& map, const TrackResult& result) const;

  // Null before a successful initialize().
  MapPointTracker* mapPointTracker() const { return mTracker.get(); }
  const KeyframeCandidateCriteria& criteria() const { return mCriteria; }

 private:
  // Tracks `name` through the stored frames from `from` up to (not including) `to`, starting at
  // the given pose of `from`; stops at the first failure that left no pose held back by the
  // motion check (such a pose starts the next frame, which may confirm it).
  void catchUp(const std::string& name, const ElementID& from, const ElementID& to);
  // Whether the tracker tracked `name` in `frameID` or a later frame.
  bool trackedSince(const std::string& name, const ElementID& frameID) const;

  SLAMConfig mConfig;
  std::unique_ptr<MapPointTracker> mTracker;
  KeyframeCandidateCriteria mCriteria;
  // The frame of the last relocalisation pose handed to the tracker: each result is used once.
  ElementID mLastRelocalizationFrame;
};

}  // namespace SLAM
}  // namespace RIRERI
