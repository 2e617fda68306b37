/*
 * Runs the tracker node's per-frame cycle. The constructor registers one step per target kind, and
 * initialize() gives each step the frame state and configuration. precondition() accepts each new
 * frame id once and clears the previous results; process() then runs the enabled steps on that
 * frame and stores the record. The tracker accessors search the registered steps for the first one
 * of the matching kind. mLastFrameID is set in precondition() and read by process() and
 * findTargetsToTrack(), so precondition() must run first.
 */
#include "RIRERI/ObjectTracker/Node/TrackerNode.h"

#include <utility>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Common/Profiler.h"
#include "RIRERI/ObjectTracker/Detector/Relocator/Relocator.h"
#include "RIRERI/ObjectTracker/Node/CADTargetTrackerStep.h"
#include "RIRERI/ObjectTracker/Node/ImageTargetTrackerStep.h"
#include "RIRERI/ObjectTracker/Node/StepLookup.h"
#include "RIRERI/ObjectTracker/Node/QRCodeTargetTrackerStep.h"

namespace RIRERI {

TrackerNode::TrackerNode(std::string name, const TALVIQ::FrameworkConfig* config)
    : ProcessNode<TargetFrameState>(std::move(name), false), mConfig(config) {
  // One step per target kind, in the order they run.
  addStep(MakeImageTargetTrackerStep());
  addStep(MakeQRCodeTargetTrackerStep());
  addStep(MakeCADTargetTrackerStep());
}

TrackerNode::~TrackerNode() = default;

const ImageTargetTrackerImpl* TrackerNode::imageTracker() const {
  // FirstFound gives null when no registered step is an image step or its tracker is not yet
  // built.
  return FirstFound(mSteps, ImageTargetTrackerOf);
}

const QRCodeTrackerImpl* TrackerNode::qrCodeTracker() const {
  return FirstFound(mSteps, QRCodeTargetTrackerOf);
}

const CADTrackerImpl* TrackerNode::cadTracker() const {
  return FirstFound(mSteps, CADTargetTrackerOf);
}

void TrackerNode::initialize() {
  OKA_PROFILE_BLOCK("RIRERI::TrackerNode::initialize");
  if (mState == nullptr || mConfig == nullptr) return;
  for (const auto& step : mSteps) step->initialize(*mState, *mConfig);
}

bool TrackerNode::precondition() {
  if (mState == nullptr) return false;
  const ElementID current = mState->getCurrentFrameID();
  // A repeated id is refused, so each frame is tracked and stored only once.
  if (current == mLastFrameID) return false;
  // Clearing first keeps the previous frame's records out of this frame's output.
  mNodeData.mResults.clear();
  mLastFrameID = mState->getCurrentFrameID();
  mNodeData.mFrameID = mLastFrameID;
  return true;
}

void TrackerNode::process() {
  OKA_PROFILE_BLOCK("RIRERI::TrackerNode::process");
  if (mState == nullptr || mConfig == nullptr) return;
  // A search that would reach no later frame is waited for: its detections are then carried
  // forward to this one.
  if (mState->mDetectionInFlight.waitWithinReach(mLastFrameID)) ++mDetectionWaits;
  // The frame view is built after the wait, so the steps see a detection that has just finished.
  const TrackerFrame frame{*mState, mLastFrameID, mRelocator.get()};
  for (const auto& step : mSteps) {
    // A disabled step writes nothing, so its kind has no records for this frame.
    if (step->enabled(*mConfig)) step->track(frame, mNodeData);
  }
  // Stored under the frame id; on the next frame ChooseTargetsToTrack reads this record as the
  // newest tracker output.
  mState->mTrackerNodeData.store(mLastFrameID, mNodeData);
}

TrackerNode::TargetChoice TrackerNode::findTargetsToTrack(OKAVision::int32 type) const {
  if (mState == nullptr) return TargetChoice();
  return ChooseTargetsToTrack(*mState, mLastFrameID, type);
}

}  // namespace RIRERI
