#pragma once

#include <memory>
#include <string>
#include <vector>

#include "RIRERI/ObjectTracker/Framework/FrameRecords.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/ProcessNode.h"
#include "RIRERI/ObjectTracker/Node/TrackerStep.h"
#include "RIRERI/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace TALVIQ {
class FrameworkConfig;
}

namespace RIRERI {

class CADTrackerImpl;
class QRCodeTrackerImpl;
class Relocator;

// The pipeline node that follows targets from frame to frame. For each frame it accepts it runs
// its enabled steps, one per target kind (image targets, QR codes, then CAD targets; see
// TrackerStep for adding a kind). Each tracks the targets of its kind that it tracked in the
// node's own newest output and those the detector found in its newest output, leaving out the
// excluded names; those detections hand their poses to the tracker (ChooseTargetsToTrack says
// which, and each step may revise that: the image step carries a detection of an earlier frame
// through the buffered frames since). One
// TrackerNodeData record per frame goes into the frame state's tracker history, and with a
// relocator the frame's image-tracking results go into its buffer.
//
// Before a frame is tracked, a detector search in flight that would otherwise fall out of its
// reach is waited for (DetectionInFlight): whatever the rate at which frames come and however
// many cores there are, each detection is carried forward to the frame that takes it. A host
// paced at camera rate does not wait while a search takes less than its reach in frame times.
//
// Never threaded: initialize(), precondition() and process() run on the stepping thread. The
// detector history is read only through the frame state's locked copies.
class TrackerNode : public ProcessNode<TargetFrameState> {
 public:
  using TargetChoice = RIRERI::TargetChoice;

  // `config` is not owned and must outlive the node. Registers the steps of the built kinds.
  TrackerNode(std::string name, const TALVIQ::FrameworkConfig* config);
  ~TrackerNode() override;

  // Appends a step, run after those registered before it. Before initialize(); `step` not null.
  void addStep(std::unique_ptr<TrackerStep> step) { mSteps.push_back(std::move(step)); }

  // Initialises every step with the frame state and the configuration: the image tracker is
  // created with the frame state's camera and every loaded image target, initialised with the
  // configured pyramid factor and given the configured tracker values; with
  // "Tracker.QRCodeTarget.Enabled" a new QR-code tracker is created with that camera,
  // initialised for a pyramid factor of 0.5 and holding every loaded QR-code target; with
  // "Tracker.CADTarget.Enabled" a new CAD-target tracker with every loaded CAD target that has
  // an edge model. Does nothing without a state or configuration; cannot fail.
  void initialize();

  // Shared with the detector node; null disables buffering.
  void setRelocator(std::shared_ptr<Relocator> relocator) { mRelocator = std::move(relocator); }

  // False when the current frame id was accepted before; otherwise takes it and empties the
  // results.
  bool precondition() override;
  // Waits for a detector search about to fall out of reach, runs the enabled steps and stores
  // the frame's record in the tracker history.
  void process() override;

  // How many frames waited for a detector search.
  OKAVision::uint64 detectionWaits() const { return mDetectionWaits; }

  const ElementID& lastFrameID() const { return mLastFrameID; }
  const TrackerNodeData& nodeData() const { return mNodeData; }
  // Null before initialize().
  const ImageTargetTrackerImpl* imageTracker() const;
  // Null before initialize() and without "Tracker.QRCodeTarget.Enabled".
  const QRCodeTrackerImpl* qrCodeTracker() const;
  // Null before initialize() and without "Tracker.CADTarget.Enabled".
  const CADTrackerImpl* cadTracker() const;

  // The targets of `type` to track in the accepted frame (ChooseTargetsToTrack); empty without
  // a state.
  TargetChoice findTargetsToTrack(OKAVision::int32 type) const;

 private:
  ElementID mLastFrameID;
  TrackerNodeData mNodeData;
  const TALVIQ::FrameworkConfig* mConfig;  // not owned
  std::vector<std::unique_ptr<TrackerStep>> mSteps;
  std::shared_ptr<Relocator> mRelocator;
  OKAVision::uint64 mDetectionWaits = 0;
};

}  // namespace RIRERI
