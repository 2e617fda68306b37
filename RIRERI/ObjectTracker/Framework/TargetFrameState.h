#pragma once

#include <memory>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Framework/DetectionInFlight.h"
#include "RIRERI/ObjectTracker/Framework/FrameHistory.h"
#include "RIRERI/ObjectTracker/Framework/FrameRecords.h"
#include "RIRERI/ObjectTracker/Framework/SpinFlag.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

class TargetManager;

// The one state object that all nodes of the object tracker share: the current frame id, the
// histories of the nodes' per-frame records (five frames each, the tracker's kTrackerFrames),
// the target manager, the camera and the detector's search in flight.
//
// The framework creates it and holds it through a shared pointer; nodes keep plain pointers.
//
// Threads: the interface thread pushes frames and runs the inline nodes; a threaded detector
// reads camera data and writes detector data concurrently. Each history has its own mutex; the
// current frame id is guarded by a spin flag held only for its copy. mTargetManager and mCamera
// are set on the interface thread before any node runs and only read afterwards; mDebugImage
// is written by the camera node without a lock and used only for debug drawing.
class TargetFrameState {
 public:
  // The frame id before the first frame: pushing a frame then issues frame 0.
  static constexpr ElementID kBeforeFirstFrame = ElementID(-1, ElementID::kFrameKey);

  // Histories start empty; the current frame id is the invalid id until the framework sets
  // it (normally to kBeforeFirstFrame).
  TargetFrameState() = default;
  TargetFrameState(const TargetFrameState&) = delete;
  TargetFrameState& operator=(const TargetFrameState&) = delete;

  // A copy of the current frame id (any thread).
  ElementID getCurrentFrameID() const;
  // Replaces the current frame id (any thread).
  void setCurrentFrameID(const ElementID& frameID);

  // Issues the next frame id (current `mID` + 1, key 255; 0 while the current id is invalid),
  // makes it current, stamps `frame`
  // with it and stores the frame in mInputFrames. Returns the new `mID`. Interface thread
  // only: the read and the write of the current id are two separate flag sections.
  OKAVision::int64 pushFrame(InputFrame frame);

  // Stores `frame` in mInputFrames under its own mFrameID (history rule of FrameHistory).
  bool addFrame(const InputFrame& frame);

  // Copies of the newest record (largest `mID`) of a history, or a default record (invalid
  // frame id, nothing in it) when the history is empty.
  CameraNodeData getLatestCameraData() const;
  DetectorNodeData getLatestDetectorData() const;
  TrackerNodeData getLatestTrackerData() const;

  FrameHistory<InputFrame> mInputFrames;
  FrameHistory<CameraNodeData> mCameraNodeData;
  FrameHistory<DetectorNodeData> mDetectorNodeData;
  // The tracker's records outlast a detector search: a re-check weighs the pose tracked on the
  // frame it searched, read when the search ends (the tracker has not finished the frame when it
  // starts), and when the processor is shared a search can span a few dozen frames. A record
  // holds each tracked target's pose and, for an image target, its keypoints' track records.
  static constexpr std::size_t kTrackerFrames = 64;
  FrameHistory<TrackerNodeData, kTrackerFrames> mTrackerNodeData;
  // The detector's search in flight, which the tracker waits for before it falls out of reach.
  DetectionInFlight mDetectionInFlight;

  std::shared_ptr<TargetManager> mTargetManager;  // null until the framework creates it
  std::shared_ptr<OKAVision::CameraD> mCamera;    // set by the interface before initialise
  OKAVision::RGBImage mDebugImage;                // debug colour copy of level 0, else empty

 private:
  mutable SpinFlag mFrameIDLock;
  ElementID mCurrentFrameID;  // guarded by mFrameIDLock
};

}  // namespace RIRERI
