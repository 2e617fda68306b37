#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RIRERI/ObjectTracker/Framework/FrameRecords.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/ProcessNode.h"
#include "RIRERI/SLAM/Common/ElementID.h"
#include "RIRERI/SLAM/Common/Map.h"
#include "RIRERI/SLAM/Framework/SLAMConfig.h"
#include "RIRERI/SLAM/Framework/SLAMFramework.h"
#include "RIRERI/SLAM/Mapper/KeyframeCreator.h"
#include "RIRERI/SLAM/Relocalizer/RelocalizerNode.h"
#include "RIRERI/ObjectTracker/Framework/TargetKeypoint.h"

namespace TALVIQ {
class FrameworkConfig;
}

namespace RIRERI {

// The object tracker's node that drives SLAM, in one of two modes fixed at initialisation:
//  - tracking: the maps of all loaded map targets go to its own SLAM framework and the node takes
//    tracking over at once;
//  - recording: once the object tracker tracks the one loaded image target, a new map named
//    "Config.MapTargetRecorder.TargetName" is started from that target's result (its first
//    keyframe holds the target's known points) and the node takes tracking over; the SLAM
//    pipeline then tracks and extends the map. The image target stays tracked and reported
//    beside the map until the map has been tracked alone for a few frames (holdsTracking).
// After the take-over, per frame it stores the frame in the SLAM frame state, runs the SLAM
// framework and writes the maps' results (type map) into the object tracker's tracker-node
// history, from which the framework reports them.
//
// Ownership: the node owns its SLAM framework; destroying the node stops and joins the SLAM
// workers. Runs inline on the object tracker's calling thread.
class SLAMNode : public ProcessNode<TargetFrameState> {
 public:
  // `config` is not owned and must outlive the node. The SLAM configuration starts with its
  // defaults.
  SLAMNode(std::string name, const TALVIQ::FrameworkConfig* config);
  ~SLAMNode() override;

  // `tracking` selects tracking mode, else recording. Loads the extended-tracker configuration
  // file when one is named (a file that cannot be loaded keeps the defaults and is logged with
  // the file and the reason), builds and
  // initialises the SLAM framework over the frame state's camera.
  // Tracking: switches keyframe creation off, copies every map target's map into the framework
  // (keyframe ids offset so that all maps' keyframes are distinct in the shared descriptor
  // tree) and takes tracking over. Recording: remembers the image target (the map name stays
  // empty, and the node idle, without one). False without a state, camera or configuration,
  // with more than one image target in recording mode, or when the SLAM framework cannot be
  // initialised.
  bool initialize(bool tracking);

  // One frame (see the class comment); nothing while no map name is set. A frame without a
  // pyramid is skipped.
  void process() override;

  // Recording: starts the map from the image target's result in the current frame when the
  // object tracker tracks it there (status 3): the first keyframe at that pose with the target's
  // known points (every s-th keypoint, at most 500), checked with verifyMap, handed to the SLAM
  // framework, the tracker started at the pose. False (nothing added, so a later frame tries
  // again) when the target is not tracked in this frame or the keyframe cannot be made or does
  // not verify. `maps` is the caller's view of the SLAM frame state.
  bool initializeMapFromTarget(const SLAM::GuardedMaps::View& maps, const CameraNodeData& camera);

  // The known points of an image target's keypoints: every s-th keypoint from the first
  // (s = 1 for at most 500 keypoints, else count / 500), at most 500, each at (mObjPos, 0) with
  // its descriptor.
  static std::vector<SLAM::KnownPoint> knownPointsOf(const std::vector<TargetKeypoint>& keypoints);

  // Stops the SLAM framework's workers (nothing when there is none).
  void stopSLAM();

  // Every keyframe id k of `map` becomes {offset + k.mID, k.mKey}: the keyframe table, the
  // observations' keyframe ids, the points' reference keyframes, the three indexes and the last
  // keyframe id.
  static void offsetKeyframeIDs(SLAM::Map& map, OKAVision::int64 offset);

  // Recording: the map's own tracks in a row after which it holds tracking alone.
  static constexpr OKAVision::uint32 kHandOverTracks = 5;

  // A map exists and the SLAM framework runs on every frame.
  bool takesOverTracking() const { return mTakesOverTracking; }
  // The map tracks alone, so the image target's detector and tracker may stop: at once in
  // tracking mode; when recording, once the new map has been tracked in kHandOverTracks frames
  // in a row. Until then the image target stays reported and, in every frame the map was not
  // tracked before, restarts the map from its pose.
  bool holdsTracking() const {
    return mTakesOverTracking && (mImageTargetName.empty() || mOwnTracks >= kHandOverTracks);
  }
  const std::string& mapName() const { return mMapName; }
  const SLAMConfig& slamConfig() const { return mSLAMConfig; }
  // Null before initialize().
  SLAM::SLAMFramework* slamFramework() const { return mSLAMFramework.get(); }

  // How long the loaded maps have gone unfound and what the relocaliser last saw, for the
  // interface's diagnostics.
  struct MapSearchReport {
    std::string mMapName;  // the map last searched; the node's map name before any search
    OKAVision::uint64 mFramesNotFound = 0;  // frames in a row without a map tracked
    SLAM::RelocalizerNode::Attempt mLastAttempt;
  };
  // Tracking mode only (empty when recording or before initialize()).
  std::optional<MapSearchReport> mapSearchReport() const;

 private:
  // The SLAM results of `frameID` as the object tracker's tracker-node record.
  TrackerNodeData convertResults(const ElementID& frameID) const;
  // Reads the SLAM configuration file into mSLAMConfig; a file that cannot be loaded keeps the
  // present settings and is logged with its path and the reason.
  void loadSLAMConfiguration();
  // Stores `record` as its frame's tracker-node record, or merges its results into the record
  // the object tracker's tracker node stored for that frame first.
  void publishResults(const TrackerNodeData& record);
  // Counts the map's tracks in a row towards holdsTracking (a miss resets the count until then).
  void countOwnTracks(const TrackerNodeData& record);
  // Before holdsTracking: gives the map the image target's pose of `frameID` as a trusted start
  // when the image target is tracked there and the map was not tracked in the frame before.
  void restartFromImageTarget(const ElementID& frameID);

  std::string mImageTargetName;
  std::string mMapName;
  ElementID mLastFrameID;
  bool mTakesOverTracking = false;
  bool mTrackingMode = false;
  OKAVision::uint64 mFramesNotFound = 0;  // tracking mode: frames in a row without a map tracked
  OKAVision::uint32 mOwnTracks = 0;  // the map's tracks in a row, up to kHandOverTracks
  const TALVIQ::FrameworkConfig* mConfig;
  SLAMConfig mSLAMConfig;
  std::unique_ptr<SLAM::SLAMFramework> mSLAMFramework;
};

}  // namespace RIRERI
