/*
 * Holds the shared frame-id counter and the lookups for the newest records. pushFrame reads and
 * writes the current id through the spin-flag accessors, then files the stamped frame in
 * mInputFrames. The getters return a default record when a history is empty.
 */
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"

#include <mutex>
#include <utility>

namespace RIRERI {

ElementID TargetFrameState::getCurrentFrameID() const {
  std::lock_guard<SpinFlag> lock(mFrameIDLock);
  return mCurrentFrameID;
}

void TargetFrameState::setCurrentFrameID(const ElementID& frameID) {
  std::lock_guard<SpinFlag> lock(mFrameIDLock);
  mCurrentFrameID = frameID;
}

OKAVision::int64 TargetFrameState::pushFrame(InputFrame frame) {
  ElementID next = getCurrentFrameID();
  if (!next.isValid()) {
    // No frame id was ever set: the first frame is still frame 0 (instead of wrapping).
    next = kBeforeFirstFrame;
  }
  // The add is done in unsigned arithmetic, so the largest int64 wraps to the smallest instead of
  // overflowing as a signed value; e.g. kBeforeFirstFrame's -1 becomes 0.
  next.mID = static_cast<OKAVision::int64>(static_cast<OKAVision::uint64>(next.mID) + 1u);
  next.mKey = ElementID::kFrameKey;
  setCurrentFrameID(next);
  frame.mFrameID = next;
  addFrame(frame);
  return next.mID;
}

bool TargetFrameState::addFrame(const InputFrame& frame) {
  return mInputFrames.store(frame.mFrameID, frame);
}

CameraNodeData TargetFrameState::getLatestCameraData() const {
  return mCameraNodeData.latest().value_or(CameraNodeData());
}

DetectorNodeData TargetFrameState::getLatestDetectorData() const {
  return mDetectorNodeData.latest().value_or(DetectorNodeData());
}

TrackerNodeData TargetFrameState::getLatestTrackerData() const {
  return mTrackerNodeData.latest().value_or(TrackerNodeData());
}

}  // namespace RIRERI
