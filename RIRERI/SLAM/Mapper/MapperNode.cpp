#include "RIRERI/SLAM/Mapper/MapperNode.h"

#include <map>
#include <utility>

#include "OKAVision/Common/Profiler.h"
#include "RIRERI/SLAM/Common/KeyframeTree.h"

namespace RIRERI {
namespace SLAM {

MapperNode::MapperNode(std::string name, bool threaded, SLAMFrameState* state,
                       const SLAMConfig& config)
    : ProcessNode<SLAMFrameState>(std::move(name), threaded), mConfig(config) {
  setState(state);
}

MapperNode::~MapperNode() {
  // The worker must not run process() while the members below go.
  stopThread();
}

bool MapperNode::initialize() {
  mKeyframeCreator.reset();
  mMapOptimizer.reset();
  mKeyframesMade.store(0);
  mAdjustmentsRun.store(0);
  if (mState == nullptr || !mState->mCamera) return false;
  mKeyframeCreator = std::make_unique<KeyframeCreator>(mState->mCamera, &mState->guardedMaps());
  mMapOptimizer = std::make_unique<MapOptimizer>(MapOptimizer::kLocalMode, true, 3.0,
                                                 mState->mCamera, &mState->guardedMaps());
  return true;
}

void MapperNode::process() {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::MapperNode::process");
  if (mState == nullptr || !mKeyframeCreator || !mMapOptimizer) return;
  seedKeyframeTree();
  if (!mConfig.mMapperCreateKeyframeEnabled.value) {
    // Nothing consumes the candidates the tracker keeps proposing: drop them.
    clearCandidates();
    return;
  }
  if (mKeyframeCreator->isBusy() || !addKeyframe()) return;
  for (const auto& [name, map] : mState->snapshotMaps()) {
    if (!map) continue;
    std::size_t keyframes = 0;
    {
      const GuardedMaps::View maps = mState->lockMaps();
      keyframes = map->mKeyframes.size();
    }
    if (keyframes < static_cast<std::size_t>(kMinKeyframesForAdjustment)) continue;
    // Candidates proposed meanwhile mean the camera has moved on from the newest keyframe: the
    // adjustment stops for them, as the map's edge holds no points where the camera now looks
    // until the next keyframe adds them.
    mMapOptimizer->optimize(*map, [this] { return candidatesWaiting(); });
    map->mVersion.fetch_add(1);
    mAdjustmentsRun.fetch_add(1);
  }
}

bool MapperNode::addKeyframe() {
  OKA_PROFILE_BLOCK("RIRERI::SLAM::MapperNode::addKeyframe");
  if (mState == nullptr || !mKeyframeCreator) return false;
  std::multimap<std::string, ElementID> candidates;
  {
    const GuardedMaps::View maps = mState->lockMaps();
    candidates = maps.keyframeCandidates();
  }
  if (candidates.empty()) return false;

  bool made = false;
  for (const auto& [name, map] : mState->snapshotMaps()) {
    if (!map) continue;
    const auto range = candidates.equal_range(name);
    for (auto candidate = range.first; candidate != range.second; ++candidate) {
      const ElementID& frameID = candidate->second;
      // The history holds one result per frame: it must be this map's, of this very frame.
      TrackResult result;
      if (!mState->mTrackResults.find(frameID, result)) continue;
      if (result.mName != name || result.mFrameID != frameID || !result.mSuccess) continue;
      FrameData frame;
      if (!mState->findFrame(frameID, frame)) continue;
      {
        // Candidates proposed while the mapper was busy may lie next to a keyframe made since.
        const GuardedMaps::View maps = mState->lockMaps();
        if (!mCandidateCriteria.isNewKeyframe(*map, result.mPose)) continue;
      }
      if (!mKeyframeCreator->createFromFrame(*map, frame, result)) continue;
      map->mVersion.fetch_add(1);
      insertNewestKeyframeToTree(*map);
      mKeyframesMade.fetch_add(1);
      made = true;
    }
  }
  clearCandidates();
  return made;
}

void MapperNode::insertNewestKeyframeToTree(const Map& map) {
  const GuardedMaps::View maps = mState->lockMaps();
  const auto keyframe = map.mKeyframes.find(map.mLastKeyframeID);
  if (keyframe == map.mKeyframes.end()) return;
  insertKeyframeToTree(maps.keyframeTree(), maps.keyframeMatchables(), maps.matchablePool(),
                       keyframe->second);
}

void MapperNode::seedKeyframeTree() {
  const GuardedMaps::View maps = mState->lockMaps();
  for (const auto& [name, map] : maps.maps()) {
    if (maps.keyframeTree()) return;
    if (!map || map->mKeyframes.size() != 1) continue;
    const auto keyframe = map->mKeyframes.find(map->mLastKeyframeID);
    if (keyframe == map->mKeyframes.end()) continue;
    insertKeyframeToTree(maps.keyframeTree(), maps.keyframeMatchables(), maps.matchablePool(),
                         keyframe->second);
  }
}

bool MapperNode::candidatesWaiting() const {
  return !mState->lockMaps().keyframeCandidates().empty();
}

void MapperNode::clearCandidates() {
  mState->lockMaps().keyframeCandidates().clear();
}

}  // namespace SLAM
}  // namespace RIRERI
