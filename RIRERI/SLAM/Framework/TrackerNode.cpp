#include "RIRERI/SLAM/Framework/TrackerNode.h"

#include <mutex>
#include <utility>
#include <vector>

#include "OKAVision/Common/Profiler.h"

namespace RIRERI {
namespace SLAM {

namespace {
constexpr double kDownSamplingFactor = 0.5;
constexpr OKAVision::uint8 kNumLevels = 4;
}  // namespace

TrackerNode::TrackerNode(std::string name, const SLAMConfig& config)
    : ProcessNode<SLAMFrameState>(std::move(name), false), mConfig(config) {}

bool TrackerNode::initialize() {
  mTracker.reset();
  mCriteria = KeyframeCandidateCriteria();
  mLastRelocalizationFrame = ElementID();
  if (mState == nullptr || mState->mCamera == nullptr) return false;
  auto tracker = std::make_unique<MapPointTracker>(mState->mCamera, &mState->guardedMaps());
  if (!tracker->initialize(kDownSamplingFactor, kNumLevels)) return false;
  tracker->setMapsGrowing(mConfig.mMapperCreateKeyframeEnabled.value);
  mTracker = std::move(tracker);
  return true;
}

void TrackerNode::process() {
  if (mTracker == nullptr || mState == nullptr) return;
  const ElementID frameID = mState->currentFrameID();
  FrameData frame;
  if (!mState->findFrame(frameID, frame)) return;

  // Maps to track; mMaps is only changed on this (the calling) thread.
  const std::vector<std::pair<std::string, std::shared_ptr<Map>>> maps = mState->snapshotMaps();
  if (maps.empty()) return;
  std::vector<std::string> names;
  if (mState->isTrackingMap()) {
    names.push_back(mState->trackedMapName());
  } else {
    for (const auto& [name, map] : maps) {
      if (map != nullptr && map->mActive.load()) names.push_back(name);
    }
  }

  // A new relocalisation pose restarts the named map once. It belongs to the frame the
  // relocaliser searched, often a few frames back: the map is tracked from it through the stored
  // frames after that one, so the current frame starts from a pose one frame old. A map tracked
  // in that frame or later has a newer pose of its own, and the relocalisation is dropped.
  if (!mState->mRelocalizationResults.empty()) {
    const TrackResult relocalization = mState->mRelocalizationResults.latest();
    if (relocalization.mFrameID.isValid() && relocalization.mFrameID.mID <= frameID.mID &&
        (!mLastRelocalizationFrame.isValid() ||
         relocalization.mFrameID.mID > mLastRelocalizationFrame.mID)) {
      mLastRelocalizationFrame = relocalization.mFrameID;
      for (const std::string& name : names) {
        if (name != relocalization.mName || trackedSince(name, relocalization.mFrameID)) continue;
        mTracker->setStartPose(name, relocalization.mFrameID, relocalization.mPose);
        catchUp(name, relocalization.mFrameID, frameID);
      }
    }
  }

  {
    OKA_PROFILE_BLOCK("TrackImpl");
    mTracker->track(names, frameID, frame.mImagePyramid);
  }

  // Only results of this frame count: a map not tracked now keeps an older result.
  const TrackResult* best = nullptr;
  for (const auto& [name, result] : mTracker->results()) {
    if (result.mFrameID != frameID) continue;
    mState->mTrackResults.push(frameID, result);
    if (result.mSuccess && (best == nullptr || result.mInlierCount > best->mInlierCount)) {
      best = &result;
    }
  }
  mState->setTrackedMap(best != nullptr, best != nullptr ? best->mName : std::string());

  OKA_PROFILE_BLOCK("UpdateTrackResult");
  for (const auto& [name, map] : maps) {
    if (map == nullptr || !map->mActive.load()) continue;
    const auto found = mTracker->results().find(name);
    if (found == mTracker->results().end() || !found->second.mSuccess ||
        found->second.mFrameID != frameID) {
      continue;
    }
    const GuardedMaps::View maps = mState->lockMaps();
    if (isNewKeyframeCandidate(*map, found->second)) {
      maps.keyframeCandidates().emplace(name, frame.mFrameID);
    }
  }
}

void TrackerNode::catchUp(const std::string& name, const ElementID& from, const ElementID& to) {
  OKA_PROFILE_BLOCK("CatchUp");
  for (OKAVision::int64 id = from.mID; id < to.mID; ++id) {
    FrameData stored;
    if (!mState->findFrame(ElementID::Frame(id), stored)) continue;
    mTracker->track({name}, stored.mFrameID, stored.mImagePyramid);
    const auto result = mTracker->results().find(name);
    if (result == mTracker->results().end()) return;
    if (result->second.mSuccess) continue;
    // A pose held back by the motion check is the next frame's start; that frame may confirm it.
    const auto state = mTracker->states().find(name);
    if (state == mTracker->states().end() ||
        state->second.mMotion.candidateFrame() != stored.mFrameID) {
      return;
    }
  }
}

bool TrackerNode::trackedSince(const std::string& name, const ElementID& frameID) const {
  const auto state = mTracker->states().find(name);
  return state != mTracker->states().end() && state->second.mLastTrackedFrame.isValid() &&
         state->second.mLastTrackedFrame.mID >= frameID.mID;
}

bool TrackerNode::isNewKeyframeCandidate(const Map& map, const TrackResult& result) const {
  return mCriteria.isNewKeyframe(map, result.mPose);
}

}  // namespace SLAM
}  // namespace RIRERI
