#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "RIRERI/ObjectTracker/Framework/FrameRecords.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"
#include "RIRERI/ObjectTracker/Node/ProcessNode.h"
#include "RIRERI/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace TALVIQ {
class FrameworkConfig;
}

namespace RIRERI {

class QRCodeTrackerImpl;
class Relocator;

// The pipeline node that follows targets from frame to frame. For each frame it accepts it
// tracks the targets it tracked in its own newest output and those the detector found in its
// newest output, leaving out the excluded names; those detections hand their poses to the
// tracker. Image detections count at any age (the threaded detector's newest result is often
// several frames old; the tracker checks the pose on the current frame) but not for a target
// that is already tracked; QR-code detections only when made on this or the previous frame. One TrackerNodeData
// record per frame goes into the frame state's tracker history, and with a relocator the
// frame's image-tracking results go into its buffer.
//
// Never threaded: initialize(), precondition() and process() run on the stepping thread. The
// detector history is read only through the frame state's locked copies.
class TrackerNode : public ProcessNode<TargetFrameState> {
 public:
  // The choice of one kind of target for a frame: names to track and fresh detections by name.
  struct TargetChoice {
    std::unordered_set<std::string> names;
    std::map<std::string, DetectionResult> handOver;
  };

  // `config` is not owned and must outlive the node.
  TrackerNode(std::string name, const TALVIQ::FrameworkConfig* config);
  ~TrackerNode() override;

  // Creates the image tracker with the frame state's camera, adds every loaded image target,
  // initialises it with the configured pyramid factor and copies the configured tracker values
  // in; with "Tracker.QRCodeTarget.Enabled" also creates a new QR-code tracker with that camera,
  // initialised for a pyramid factor of 0.5 and holding every loaded QR-code target. Does
  // nothing without a state or configuration; cannot fail.
  void initialize();

  // Shared with the detector node; null disables buffering.
  void setRelocator(std::shared_ptr<Relocator> relocator) { mRelocator = std::move(relocator); }

  // False when the current frame id was accepted before; otherwise takes it and empties the
  // results.
  bool precondition() override;
  // Runs the enabled steps and stores the frame's record in the tracker history.
  void process() override;

  const ElementID& lastFrameID() const { return mLastFrameID; }
  const TrackerNodeData& nodeData() const { return mNodeData; }
  // Null before initialize().
  const ImageTargetTrackerImpl* imageTracker() const { return mImageTracker.get(); }
  // Null before initialize() and without "Tracker.QRCodeTarget.Enabled".
  const QRCodeTrackerImpl* qrCodeTracker() const { return mQRCodeTracker.get(); }

  // The targets of `type` to track in the accepted frame (see the class comment): image and
  // CAD targets (types 1 and 3) take detections of any age, image targets only while not
  // tracked.
  TargetChoice findTargetsToTrack(OKAVision::int32 type) const;

 private:
  void processImageTarget();
  void configureImageTracker();
  // The QR-code step: hands fresh detections (model units) to the QR-code tracker, tracks the
  // chosen codes and records every registered code with its published pose (translation times
  // the printed width).
  void processQRCode();
  // Replaces the QR-code tracker by a new one holding every QR-code target of the manager.
  void createQRCodeTracker();
  // Writes a status-0 record of `type` for every name in `names`.
  template <typename Table>
  void markNotTracked(const Table& table, OKAVision::int32 type);

  ElementID mLastFrameID;
  TrackerNodeData mNodeData;
  const TALVIQ::FrameworkConfig* mConfig;  // not owned
  std::unique_ptr<ImageTargetTrackerImpl> mImageTracker;
  std::unique_ptr<QRCodeTrackerImpl> mQRCodeTracker;
  std::shared_ptr<Relocator> mRelocator;
};

}  // namespace RIRERI
