#pragma once

#include <memory>

#include "RIRERI/ObjectTracker/Framework/Framework.h"
#include "RIRERI/SLAM/Common/GuardedMaps.h"
#include "RIRERI/SLAM/Common/Map.h"
#include "RIRERI/SLAM/Framework/SLAMConfig.h"
#include "RIRERI/SLAM/Framework/SLAMFrameState.h"

namespace RIRERI {
namespace SLAM {

class TrackerNode;
class MapperNode;
class RelocalizerNode;

// The SLAM pipeline: the tracker node (inline, tracks the current frame and proposes keyframes),
// then the mapper node (makes keyframes and adjusts the maps) and the relocaliser node (finds a
// lost camera), each on its worker thread unless its "RunOnBackground" key is false, all over one
// shared SLAMFrameState.
//
// Ownership: the object tracker's SLAM node owns the framework; destroying it stops and joins
// the workers, then deletes the nodes and releases the state. No process-wide instance exists,
// so each object-tracker framework gets its own SLAM framework and nothing outlives it.
//
// Threads: every member function runs on the object tracker's calling thread; the workers meet
// the calling thread only through the frame state and its locks.
class SLAMFramework : public Framework {
 public:
  // Copies the configuration and creates the frame state (no nodes yet).
  explicit SLAMFramework(const SLAMConfig& config);
  // stop(), then deletes the nodes (joining their workers) and releases the state.
  ~SLAMFramework();

  // Creates, initialises and links the nodes (replacing earlier ones, whose workers are stopped
  // first). The frame state must already hold the camera. False, with no node left, when
  // "Track.Enabled" is false or a node cannot be initialised.
  bool initialize() override;

  // One pass over the current frame: the tracker inline, then the mapper and the relocaliser each
  // handed the frame when its worker is free (a busy worker misses the frame), or run inline when
  // unthreaded.
  void run() override;

  // Ends the workers; the state becomes stopped. Later runs still run the inline nodes.
  void stop();

  // maps.maps()[map->mName] = map (replacing a map of that name) and registers it with the
  // tracker. `maps` is the caller's view of this framework's frame state. Null is ignored.
  void addMap(const GuardedMaps::View& maps, const std::shared_ptr<Map>& map);

  bool isInitialized() const { return mInitialized; }
  const SLAMConfig& config() const { return mConfig; }
  const std::shared_ptr<SLAMFrameState>& frameState() const { return mFrameState; }
  TrackerNode* trackerNode() const { return mTrackerNode.get(); }
  MapperNode* mapperNode() const { return mMapperNode.get(); }
  RelocalizerNode* relocalizerNode() const { return mRelocalizerNode.get(); }

 private:
  // Stops the workers and deletes the nodes and the graph.
  void takeDown();

  bool mInitialized = false;
  SLAMConfig mConfig;
  std::unique_ptr<TrackerNode> mTrackerNode;
  std::unique_ptr<MapperNode> mMapperNode;
  std::unique_ptr<RelocalizerNode> mRelocalizerNode;
  std::shared_ptr<SLAMFrameState> mFrameState;
};

}  // namespace SLAM
}  // namespace RIRERI
