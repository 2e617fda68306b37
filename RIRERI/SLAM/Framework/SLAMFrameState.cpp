/*
 * Thin wrappers over the shared state. Frame calls forward to the FrameHistory, which locks its
 * own mutex. Id and status calls lock mStatusMutex for each read or write. snapshotMaps goes
 * through a view of the guarded maps.
 */
#include "RIRERI/SLAM/Framework/SLAMFrameState.h"

namespace RIRERI {
namespace SLAM {

bool SLAMFrameState::addFrame(const ElementID& frameID, const FrameData& frame) {
  return mFrames.store(frameID, frame);
}

FrameData SLAMFrameState::getLatestFrame() const {
  return mFrames.latest().value_or(FrameData());
}

bool SLAMFrameState::findFrame(const ElementID& frameID, FrameData& frame) const {
  std::optional<FrameData> found = mFrames.find(frameID);
  if (!found) return false;
  // Moves out of the local copy, leaving `frame` untouched on a miss.
  frame = std::move(*found);
  return true;
}

std::size_t SLAMFrameState::frameCount() const { return mFrames.size(); }

ElementID SLAMFrameState::currentFrameID() const {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  return mCurrentFrameID;
}

ElementID SLAMFrameState::previousFrameID() const {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  return mPreviousFrameID;
}

// One lock for both reads, so the pair always comes from the same advanceFrame.
std::pair<ElementID, ElementID> SLAMFrameState::frameIDs() const {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  return {mCurrentFrameID, mPreviousFrameID};
}

void SLAMFrameState::advanceFrame(const ElementID& frameID) {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  // The old current id must be saved before it is overwritten.
  mPreviousFrameID = mCurrentFrameID;
  mCurrentFrameID = frameID;
}

bool SLAMFrameState::isTrackingMap() const {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  return mIsTrackingMap;
}

std::string SLAMFrameState::trackedMapName() const {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  return mTrackedMapName;
}

// Both fields change under one lock, so readers never pair a flag with another state's name.
void SLAMFrameState::setTrackedMap(bool tracking, const std::string& name) {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  mIsTrackingMap = tracking;
  mTrackedMapName = name;
}

std::vector<std::pair<std::string, std::shared_ptr<Map>>> SLAMFrameState::snapshotMaps() const {
  // The shared pointers are copied, so the maps stay alive while workers walk them after the view
  // is released at return.
  const GuardedMaps::View maps = mGuardedMaps.lock();
  return {maps.maps().begin(), maps.maps().end()};
}

}  // namespace SLAM
}  // namespace RIRERI
