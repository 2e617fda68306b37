#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"
#include "RIRERI/ObjectTracker/Framework/ConfigCheck.h"
#include "RIRERI/ObjectTracker/Framework/FrameHistory.h"
#include "RIRERI/ObjectTracker/Framework/Framework.h"
#include "RIRERI/ObjectTracker/Framework/PipelineNodes.h"
#include "RIRERI/ObjectTracker/Framework/TargetLoadError.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Framework/TargetResults.h"
#include "RIRERI/ObjectTracker/PoseSmoother/PoseSmootherFactory.h"

namespace TALVIQ {
class FrameworkConfig;
}

namespace OKAVision {
class MeshModel;
}  // namespace OKAVision

namespace RIRERI::SLAM {
class Map;
}  // namespace RIRERI::SLAM

namespace RIRERI {

class CameraNode;
class DetectorSinkNode;
class PoseSinkNode;
class Relocator;
class SLAMNode;

// Merged per-target results of one frame, by target name.
using FrameResults = std::unordered_map<std::string, TargetResult>;

// The object tracker's per-frame pipeline: camera, detector and tracker nodes (plus the optional
// SLAM node and debug sinks), the shared TargetFrameState, the optional relocator (shared with the
// detector and tracker nodes), the optional pose smoothers and the merged results of the last
// five frames.
//
// States: constructed (not initialised, state 0) -> initialised by a successful initialize();
// mFrameworkState 0 idle, 1 running (set by the interface), 3 after stop(). A failed initialize()
// leaves the framework not initialised; a later initialize() first takes down everything the
// earlier attempt built (stopping its worker threads) and starts over.
//
// Threads: every member function runs on the interface's calling thread. The threaded detector
// node meets the framework only through the frame state; the result history has its own mutex.
class ObjectTrackerFramework : public Framework {
 public:
  // `config` is not owned and must outlive the framework; only read. Creates the frame state with
  // the current frame id "before the first frame".
  explicit ObjectTrackerFramework(const TALVIQ::FrameworkConfig* config);
  // stop(), writes the sink files of enabled sinks (pose sink first), clears the process-wide
  // instance when it is this framework, and deletes the nodes (joining their workers).
  ~ObjectTrackerFramework();

  // The process-wide framework: constructed over `config` on the first call and whenever none is
  // stored; later calls return the stored one and ignore `config`.
  static ObjectTrackerFramework* getInstance(const TALVIQ::FrameworkConfig* config);
  // The stored process-wide framework or null; never creates one.
  static ObjectTrackerFramework* peekInstance();
  // Destroys the process-wide framework (nothing when none is stored).
  static void destroyInstance();

  // Builds targets, nodes, links and the execution order from the configuration. False on the
  // first failing step (a configuration value it cannot work with, see configProblem(); no
  // camera or fx 0; a target not loaded; a bad sequence resolution; a node that cannot be
  // initialised); the framework then stays not initialised.
  bool initialize() override;
  // Why the last initialize() refused the configuration (CheckFrameworkConfig, run before
  // anything is built); nullopt when it did not.
  const std::optional<ConfigProblem>& configProblem() const { return mConfigProblem; }
  // Why the last initialize() could not load its targets, oldest first: the target manager's
  // load errors, then one per name that no loader was given (12103 when the folder holds no
  // target files of a known kind, else kTargetNotLoaded: its kind is switched off). Empty when
  // loading succeeded or was not reached.
  const std::vector<TargetLoadError>& targetLoadErrors() const { return mTargetLoadErrors; }

  // Pushes a frame into the frame state; returns its new frame id.
  OKAVision::int64 pushFrame(const InputFrame& frame);

  // One pipeline step over the current frame: visits the nodes, merges the results and, after a
  // SLAM take-over, switches the detector and tracker off.
  void run() override;

  // The merged results of the current frame, else of the frame before, else empty.
  FrameResults getTrackingResult() const;

  // Ends the worker threads and sets the state 3. Later steps still run the inline nodes.
  void stop();

  // (id, position) of every point of the named SLAM map whose id is a multiple of `step`, in the
  // map's storage order, read under the SLAM map lock. Empty without a SLAM node or map name, for
  // an unknown name or a step below 1.
  std::vector<std::pair<OKAVision::int64, Eigen::Vector3d>> getMapPoints(const std::string& name,
                                                                         OKAVision::int64 step) const;
  // The named SLAM map's version (read without the lock); 0 when there is no such map.
  OKAVision::uint64 getMapVersion(const std::string& name) const;
  // Saves the map being recorded as the map target "Config.MapTargetRecorder.TargetName" into
  // "Config.MapTargetRecorder.OutputPath". False without a SLAM node or map, when the map has not
  // changed since its last successful save, or when writing fails.
  bool runMapTargetCreator();
  // Saves `map` as the map target `targetName` in `outputPath`: refused (false) when the map's
  // version equals the one last saved successfully under that name by this framework; otherwise
  // the map is copied under the SLAM map lock, the lock released, the copy written, and the
  // version recorded only when the write succeeds.
  bool saveMapTarget(const std::shared_ptr<SLAM::Map>& map, const std::string& targetName,
                     const std::string& outputPath);

  // The mesh of the one loaded CAD target, read once when the target was loaded (shared);
  // null when no CAD target or more than one is loaded, or before loading.
  std::shared_ptr<OKAVision::MeshModel> getCADModel() const;

  bool isInitialized() const { return mInitialized; }
  const std::shared_ptr<TargetFrameState>& frameState() const { return mFrameState; }
  CameraNode* cameraNode() const { return mCameraNode.get(); }
  PipelineNode* detectorNode() const { return mDetectorNode.get(); }
  PipelineNode* trackerNode() const { return mTrackerNode.get(); }
  // Null unless map-target recording or tracking is enabled.
  SLAMNode* slamNode() const { return mSLAMNode.get(); }
  const OKAVision::PoseSmootherMap* poseSmoothers() const { return mPoseSmoothers.get(); }
  // Null unless "Detect.Relocator.Enabled" was set at the last initialize().
  const std::shared_ptr<Relocator>& relocator() const { return mRelocator; }
  // Frame ids held by the result history, oldest first.
  std::vector<ElementID> resultFrameIDs() const { return mResults.frameIDs(); }

 private:
  // The merge of the current frame's detector and tracker records (tracker entries smoothed).
  void updateResults();
  // Writes the detector or tracker record `entry` of target `name` into `results` as frame
  // `frameID`'s entry, with the target's meta information.
  template <typename Record>
  void mergeEntry(FrameResults& results, const std::string& name, const Record& entry,
                  const ElementID& frameID) const;
  bool loadTargets();
  bool createCameraNode();
  void createPoseSmoothers();
  // Creates the relocator over the loaded image targets and shares it with the nodes.
  void createRelocator();
  void linkNodes();
  // Stops the workers of an earlier attempt and deletes its nodes and graph.
  void takeDown();

  std::shared_ptr<TargetFrameState> mFrameState;
  std::unique_ptr<CameraNode> mCameraNode;
  std::unique_ptr<PipelineNode> mDetectorNode;
  std::unique_ptr<PoseSinkNode> mPoseSinkNode;
  std::unique_ptr<DetectorSinkNode> mDetectorSinkNode;
  std::unique_ptr<PipelineNode> mTrackerNode;
  std::unique_ptr<SLAMNode> mSLAMNode;
  const TALVIQ::FrameworkConfig* mConfig;
  std::shared_ptr<Relocator> mRelocator;
  FrameHistory<FrameResults> mResults;  // guarded by its own mutex
  std::unique_ptr<OKAVision::PoseSmootherMap> mPoseSmoothers;
  // Map version of the last successful save, by map-target name.
  std::unordered_map<std::string, OKAVision::uint64> mSavedMapVersions;
  bool mInitialized = false;
  std::optional<ConfigProblem> mConfigProblem;
  std::vector<TargetLoadError> mTargetLoadErrors;
};

}  // namespace RIRERI
