#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "RIRERI/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"
#include "RIRERI/ObjectTracker/Framework/FrameRecords.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/DetectorStep.h"
#include "RIRERI/ObjectTracker/Node/ProcessNode.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace TALVIQ {
class FrameworkConfig;
}

namespace RIRERI {

class CADDetectorImpl;
class QRCodeDetectorImpl;
class Relocator;

// The nice value of a detector node's worker set up by a thread at `callerNice` in a process
// that may use `cores` cores: the caller's with several cores, 5 steps higher with one, where
// the worker shares the core with the tracking of each frame. At equal priority a detection
// takes half the core while it runs and can hold process() of a frame past a 30 fps camera's
// 33 ms; at 5 steps tracking gets three quarters of it. Not with several cores: there the
// worker runs beside the tracking, and lowered it would lose its core to other programs' work
// whenever the machine is shared, delaying the first detection by many frames.
OKAVision::int32 DetectorWorkerNice(OKAVision::int32 callerNice, OKAVision::int32 cores);

// The pipeline node that finds targets in a frame from scratch: for each frame it accepts it
// runs its enabled steps, one per target kind (image targets, QR codes, then CAD targets; see
// DetectorStep for adding a kind), each looking for the targets of its kind that the tracker node does not
// follow in its newest output and that are not excluded, and stores one DetectorNodeData record
// under the frame's id in the frame state's detector history. With a relocator, image targets
// that it places again are reported with its poses and skip the image detector.
//
// Threads: initalize() runs on the framework's thread before any frame (the steps' preparation
// on the worker, waited for). precondition() runs on the stepping thread; process() on the
// worker when threaded, else inline. mBusy marks the node from an accepted precondition() to
// the end of process(), so that precondition() never touches mLastFrameID or mNodeData while a
// detection runs. The steps, mNodeData and mCameraData are used only by process() afterwards.
// Frame-state data is reached only through its locked operations.
//
// Reach: each accepted frame begins a search in the state's DetectionInFlight, ended once its
// record is stored. Its reach is the least of the steps' reaches (DetectorStep::reach) among
// the enabled steps still to run and, once a step left a detection to hand over, those that have
// run; the tracker node waits for a search about to fall out of that reach.
class DetectorNode : public ProcessNode<TargetFrameState> {
 public:
  // `config` is not owned and must outlive the node. Registers the steps of the built kinds;
  // nothing is created until initalize().
  DetectorNode(std::string name, bool threaded, const TALVIQ::FrameworkConfig* config);
  // Stops and joins the worker before the members it uses go away.
  ~DetectorNode() override;

  // Appends a step, run after those registered before it. Before initalize(); `step` not null.
  void addStep(std::unique_ptr<DetectorStep> step) { mSteps.push_back(std::move(step)); }

  // Initialises every step with the frame state (camera, target manager) and the configuration
  // (see the steps: the image detector is created once and kept across later calls, the QR-code
  // and CAD-target detectors are created anew with "Detect.QRCode.Enabled" and
  // "Detect.CADTarget.Enabled"). True when a step is ready to detect (image targets registered
  // and the tree trained with a usable configuration and image detection enabled, or the last
  // QR-code or CAD-target registration succeeded); otherwise the value of
  // "Config.MapTargetTracker.Enabled", also when the state has no target manager; false without
  // a state or configuration. A threaded node then has its worker prepare the enabled steps
  // (DetectorStep::prepare) and waits for it; from then on the worker, and the threads it
  // starts, run at DetectorWorkerNice (never raised again).
  bool initalize();

  // Shared with the tracker node; null (the default) detects every lost image target. Set
  // before the first frame.
  void setRelocator(std::shared_ptr<Relocator> relocator) { mRelocator = std::move(relocator); }

  // Declines while busy or when the current frame id is the last accepted one; otherwise marks
  // the node busy, takes the current frame id, empties the results and begins the search in the
  // state's DetectionInFlight.
  bool precondition() override;

  // Runs the enabled steps on the accepted frame (when its camera data is still in the history),
  // stores the record, ends the search and clears the busy mark, also when a step throws.
  void process() override;

  bool isBusy() const { return mBusy.load(); }
  const ElementID& lastFrameID() const { return mLastFrameID; }
  // Null before initalize().
  const DetectorImpl* imageDetector() const;
  // Null before initalize(). For settings that only tests and tools change (a fixed RANSAC seed);
  // not to be called while the node's worker runs.
  DetectorImpl* imageDetector();
  // Null before initalize() and without "Detect.QRCode.Enabled".
  const QRCodeDetectorImpl* qrCodeDetector() const;
  // Null before initalize() and without "Detect.CADTarget.Enabled".
  const CADDetectorImpl* cadDetector() const;

 private:
  ElementID mLastFrameID;
  DetectorNodeData mNodeData;
  CameraNodeData mCameraData;
  std::atomic<bool> mBusy{false};
  const TALVIQ::FrameworkConfig* mConfig;  // not owned
  std::vector<std::unique_ptr<DetectorStep>> mSteps;
  std::shared_ptr<Relocator> mRelocator;

  // The search's reach while step `next` and those after it are still to run (see Reach);
  // `handedOverReach` bounds the detections left by the steps before. Without a configuration or
  // enabled step, `handedOverReach`.
  OKAVision::int64 reachFrom(std::size_t next, OKAVision::int64 handedOverReach) const;
};

}  // namespace RIRERI
