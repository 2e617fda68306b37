#include "RIRERI/SLAM/Framework/SLAMFrameState.h"

namespace RIRERI {
namespace SLAM {

bool SLAMFrameState::addFrame(const ElementID& frameID, const FrameData& frame) {
  std::lock_guard<std::mutex> lock(mFramesMutex);
  if (mFrames.count(frameID) != 0) return false;
  if (mFrames.size() >= kFrameCapacity) mFrames.erase(mFrames.begin());
  return mFrames.emplace(frameID, frame).second;
}

FrameData SLAMFrameState::getLatestFrame() const {
  std::lock_guard<std::mutex> lock(mFramesMutex);
  if (mFrames.empty()) return FrameData();
  return mFrames.rbegin()->second;
}

bool SLAMFrameState::findFrame(const ElementID& frameID, FrameData& frame) const {
  std::lock_guard<std::mutex> lock(mFramesMutex);
  const auto it = mFrames.find(frameID);
  if (it == mFrames.end()) return false;
  frame = it->second;
  return true;
}

std::size_t SLAMFrameState::frameCount() const {
  std::lock_guard<std::mutex> lock(mFramesMutex);
  return mFrames.size();
}

ElementID SLAMFrameState::currentFrameID() const {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  return mCurrentFrameID;
}

ElementID SLAMFrameState::previousFrameID() const {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  return mPreviousFrameID;
}

std::pair<ElementID, ElementID> SLAMFrameState::frameIDs() const {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  return {mCurrentFrameID, mPreviousFrameID};
}

void SLAMFrameState::advanceFrame(const ElementID& frameID) {
  std::lock_guard<std::mutex> lock(mStatusMutex);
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

void SLAMFrameState::setTrackedMap(bool tracking, const std::string& name) {
  std::lock_guard<std::mutex> lock(mStatusMutex);
  mIsTrackingMap = tracking;
  mTrackedMapName = name;
}

std::vector<std::pair<std::string, std::shared_ptr<Map>>> SLAMFrameState::snapshotMaps() const {
  std::lock_guard<std::mutex> lock(mMapMutex);
  return {mMaps.begin(), mMaps.end()};
}

}  // namespace SLAM
}  // namespace RIRERI
