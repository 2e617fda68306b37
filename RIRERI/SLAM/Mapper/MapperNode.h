#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "OKAVision/Common/Types.h"
#include "RIRERI/ObjectTracker/Node/ProcessNode.h"
#include "RIRERI/SLAM/Framework/KeyframeCandidateCriteria.h"
#include "RIRERI/SLAM/Framework/SLAMConfig.h"
#include "RIRERI/SLAM/Framework/SLAMFrameState.h"
#include "RIRERI/SLAM/Mapper/KeyframeCreator.h"
#include "RIRERI/SLAM/Mapper/MapOptimizer.h"

namespace RIRERI {
namespace SLAM {

// The SLAM framework's mapper: turns the keyframe candidates the tracker node proposes into
// keyframes (KeyframeCreator), adds each new keyframe to the keyframe descriptor tree, runs local
// bundle adjustment (MapOptimizer) on every map of three or more keyframes after a step that
// made a keyframe, and raises a map's mVersion by one per keyframe and per adjustment.
//
// A candidate (map name, frame id) becomes a keyframe only with the tracker's result of that
// map in that very frame (its mTrackResults entry must carry the map's name, the frame's id
// and success) and the frame's record; and only when the result's pose is still far enough
// from the map's newest keyframe (KeyframeCandidateCriteria), so that candidates proposed while
// the mapper was busy do not make a burst of near-duplicate keyframes. Every step ends by
// clearing all candidates; with keyframe creation switched off the step only clears them (and
// seeds the tree), so the list stays bounded.
//
// Threads: constructed, initialised and visited on the framework's thread; process() runs on
// the node's worker when threaded, else inline. Locks: the frame state's map view
// (lockMaps) for every read of the maps, candidates and map contents and every change of them;
// the frame and result histories are read one at a time outside it. The destructor stops the
// worker before the members go.
class MapperNode : public ProcessNode<SLAMFrameState> {
 public:
  static constexpr const char* kDefaultName = "SLAM Mapper Node";
  static constexpr int kMinKeyframesForAdjustment = 3;

  // `state` is not owned and must outlive the node.
  MapperNode(std::string name, bool threaded, SLAMFrameState* state, const SLAMConfig& config);
  ~MapperNode() override;

  // Creates the keyframe creator and the map optimiser (mode 0, Huber loss of 3 pixels) with
  // the frame state's camera and maps, replacing earlier ones. False, nothing created, when the
  // state or its camera is missing; process() then does nothing. Framework thread, before
  // the first visit.
  bool initialize();

  // One mapper step: seeds the keyframe tree with the first single-keyframe map while the tree
  // does not exist; when keyframe creation is enabled and the creator is idle, addKeyframe()
  // and, when it made a keyframe, bundle adjustment of every map with at least three keyframes
  // (each followed by a version increment), ended early when a new candidate arrives meanwhile;
  // otherwise drops the pending candidates.
  void process() override;

  // Makes keyframes from the pending candidates (see the class comment), maps in name order,
  // candidates in insertion order, then removes every candidate. True when at least one
  // keyframe was made.
  bool addKeyframe();

  // Number of keyframes made and bundle adjustments run since initialize(). Any thread.
  OKAVision::uint64 keyframesMade() const { return mKeyframesMade.load(); }
  OKAVision::uint64 adjustmentsRun() const { return mAdjustmentsRun.load(); }

  const SLAMConfig& config() const { return mConfig; }

 private:
  // Inserts the map's newest keyframe into the keyframe tree under the map mutex.
  void insertNewestKeyframeToTree(const Map& map);
  void seedKeyframeTree();
  void clearCandidates();
  // True when the tracker has proposed a keyframe candidate since the last clearing.
  bool candidatesWaiting() const;

  std::unique_ptr<KeyframeCreator> mKeyframeCreator;
  std::unique_ptr<MapOptimizer> mMapOptimizer;
  SLAMConfig mConfig;
  KeyframeCandidateCriteria mCandidateCriteria;
  std::atomic<OKAVision::uint64> mKeyframesMade{0};
  std::atomic<OKAVision::uint64> mAdjustmentsRun{0};
};

}  // namespace SLAM
}  // namespace RIRERI
