#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "OKAVision/Geometry/Camera.h"
#include "RIRERI/ObjectTracker/Framework/FrameHistory.h"
#include "RIRERI/SLAM/Common/ElementID.h"
#include "RIRERI/SLAM/Common/GuardedMaps.h"
#include "RIRERI/SLAM/Common/Map.h"
#include "RIRERI/SLAM/Framework/FrameData.h"
#include "RIRERI/SLAM/Framework/TrackResultHistory.h"

namespace RIRERI {
namespace SLAM {

// The state the SLAM nodes share: the last frames, the per-frame results of the tracker and the
// relocaliser, the maps with their keyframe descriptor tree, the keyframe candidates and the
// tracking status. Created by the SLAM framework and held by a shared pointer; nodes get a plain
// pointer.
//
// Locks. The map mutex (inside GuardedMaps) guards the maps, the contents of every map, the
// keyframe candidates and the keyframe tree with its index and pool, which are reachable only
// through the view lockMaps() returns; it is always taken first: the histories' mutexes and the
// frames' mutex may be taken while a view is alive, never the other way round. Frames, results
// and the frame/tracking status each have their own mutex, taken only inside the calls below.
// mCamera is set before the framework is initialised and read-only afterwards.
//
// The frame ids and the tracking status are written by the calling thread and read by workers;
// they are private behind a mutex, so each read sees a whole value. snapshotMaps copies the map
// entries under the map mutex for workers that walk them without holding it.
class SLAMFrameState {
 public:
  static constexpr std::size_t kFrameCapacity = FrameHistory<FrameData>::kCapacity;

  SLAMFrameState() = default;
  SLAMFrameState(const SLAMFrameState&) = delete;
  SLAMFrameState& operator=(const SLAMFrameState&) = delete;

  // Stores `frame` under `frameID`, first dropping the lowest id when five frames are held.
  // False (nothing stored, nothing dropped) when the id is already held. Any thread.
  bool addFrame(const ElementID& frameID, const FrameData& frame);
  // A copy of the frame with the highest id; a default record (invalid id, no pyramid, identity
  // pose) when none is held. Any thread.
  FrameData getLatestFrame() const;
  // The frame stored under `frameID` into `frame`; false (untouched) when it is not held.
  bool findFrame(const ElementID& frameID, FrameData& frame) const;
  std::size_t frameCount() const;

  // The object-tracker frame being processed and the one before it (invalid at first).
  ElementID currentFrameID() const;
  ElementID previousFrameID() const;
  // Both ids read together: {current, previous}.
  std::pair<ElementID, ElementID> frameIDs() const;
  // The previous frame id becomes the current one, the current one `frameID` (calling thread).
  void advanceFrame(const ElementID& frameID);

  // Whether a map is being tracked, and its name (empty when none).
  bool isTrackingMap() const;
  std::string trackedMapName() const;
  void setTrackedMap(bool tracking, const std::string& name);

  // The entries of the map table in name order, copied under the map mutex (the caller must not
  // hold a view).
  std::vector<std::pair<std::string, std::shared_ptr<Map>>> snapshotMaps() const;

  // Takes the map mutex (blocking) and gives access to the maps, the keyframe tree and the
  // candidates until the view is destroyed. Any thread; never while holding another view.
  [[nodiscard]] GuardedMaps::View lockMaps() const { return mGuardedMaps.lock(); }
  // The guarded maps themselves, for components that lock them at their own steps (the mapper's
  // keyframe creator and optimiser, the map-point tracker). Lives as long as the state.
  GuardedMaps& guardedMaps() const { return mGuardedMaps; }

  std::string mName;  // not used by the pipeline
  std::shared_ptr<OKAVision::CameraD> mCamera;  // the object tracker's camera model
  TrackResultHistory mTrackResults;             // the tracker node's result of each frame
  TrackResultHistory mRelocalizationResults;    // the relocaliser's poses

 private:
  // Mutable: locking it is not a change of the state; what a view changes is guarded data.
  mutable GuardedMaps mGuardedMaps;
  FrameHistory<FrameData> mFrames;  // its own mutex, innermost

  mutable std::mutex mStatusMutex;  // guards the four fields below; innermost
  ElementID mCurrentFrameID;
  ElementID mPreviousFrameID;
  bool mIsTrackingMap = false;
  std::string mTrackedMapName;
};

}  // namespace SLAM
}  // namespace RIRERI
