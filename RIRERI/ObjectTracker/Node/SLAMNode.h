#pragma once

#include <memory>
#include <string>

#include "RIRERI/ObjectTracker/Framework/FrameRecords.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/ProcessNode.h"
#include "RIRERI/SLAM/Common/ElementID.h"
#include "RIRERI/SLAM/Common/Map.h"
#include "RIRERI/SLAM/Framework/SLAMConfig.h"
#include "RIRERI/SLAM/Framework/SLAMFramework.h"

namespace TALVIQ {
class FrameworkConfig;
}

namespace RIRERI {

// The object tracker's node that drives SLAM in map-target tracking mode: at initialisation it
// hands the maps of all loaded map targets to its own SLAM framework and takes tracking over;
// per frame it stores the frame in the SLAM frame state, runs the SLAM framework and writes the
// maps' results (type map) into the object tracker's tracker-node history, from which the
// framework reports them.
//
// Ownership: the node owns its SLAM framework; destroying the node stops and joins the SLAM
// workers. Runs inline on the object tracker's calling thread.
class SLAMNode : public ProcessNode<TargetFrameState> {
 public:
  // `config` is not owned and must outlive the node. The SLAM configuration starts with its
  // defaults.
  SLAMNode(std::string name, const TALVIQ::FrameworkConfig* config);
  ~SLAMNode() override;

  // `tracking`: track the loaded map targets (the only mode this node supports; recording
  // returns false). Loads the extended-tracker configuration file when one is named (a missing
  // or unreadable file keeps the defaults), switches keyframe creation off, builds and
  // initialises the SLAM framework over the frame state's camera, copies every map target's map
  // into it (keyframe ids offset so that all maps' keyframes are distinct in the shared
  // descriptor tree) and takes tracking over. False without a state, camera or configuration,
  // or when the SLAM framework cannot be initialised.
  bool initialize(bool tracking);

  // One frame (see the class comment); nothing while no map name is set.
  void process() override;

  // Stops the SLAM framework's workers (nothing when there is none).
  void stopSLAM();

  // Every keyframe id k of `map` becomes {offset + k.mID, k.mKey}: the keyframe table, the
  // observations' keyframe ids, the points' reference keyframes, the three indexes and the last
  // keyframe id.
  static void offsetKeyframeIDs(SLAM::Map& map, OKAVision::int64 offset);

  bool takesOverTracking() const { return mTakesOverTracking; }
  const std::string& mapName() const { return mMapName; }
  const SLAMConfig& slamConfig() const { return mSLAMConfig; }
  // Null before initialize().
  SLAM::SLAMFramework* slamFramework() const { return mSLAMFramework.get(); }

 private:
  // The SLAM results of `frameID` as the object tracker's tracker-node record.
  TrackerNodeData convertResults(const ElementID& frameID) const;

  std::string mImageTargetName;
  std::string mMapName;
  ElementID mLastFrameID;
  bool mTakesOverTracking = false;
  const TALVIQ::FrameworkConfig* mConfig;
  SLAMConfig mSLAMConfig;
  std::unique_ptr<SLAM::SLAMFramework> mSLAMFramework;
};

}  // namespace RIRERI
