#pragma once

#include <memory>

#include "RIRERI/ObjectTracker/Node/TrackerStep.h"
#include "RIRERI/ObjectTracker/Tracker/CAD/CADTrackerImpl.h"

namespace RIRERI {

// The CAD step of the tracker node, switched by "Tracker.CADTarget.Enabled".
// - initialize(), when enabled, makes sure the shared OpenGL context exists (the window
//   manager), replaces the tracker by a new one with the state's camera and empty pose
//   constraints, and adds every loaded CAD target in name order (targets without an edge model
//   are left out by the tracker); nothing when disabled (an earlier tracker stays).
// - Each frame hands the chosen targets their detections' candidate poses (an empty list
//   stamped with the current frame for a target without a fresh detection), tracks them on the
//   frame's grey image and records, for every CAD target, status 3 with the tracked pose when
//   its state belongs to this frame and tracks, else status 0. When nothing is chosen every CAD
//   target is recorded with status 0: the framework reports a frame's own detection where the
//   tracker has no record, and a detection unchecked on the frame's edges is no pose to report.
// - A detection that overrides the track of a tracked target (mOverridesTrack) is applied once,
//   on the first frame that sees it: with status 3 the target restarts from its candidates, with
//   status 0 it is not tracked in that frame (recorded with status 0) and waits for a detection.
//   A restart's candidates, found on an earlier frame that the target was tracked in, are first
//   moved by the tracked motion since that frame.
// - A detection with status 0 that lets a target not tracked resume (mMayResume) offers the
//   tracker only that (CADTrackerImpl::offerResumeOnly): it tries the last tracked pose alone.
std::unique_ptr<TrackerStep> MakeCADTargetTrackerStep();

// The tracker of `step` when MakeCADTargetTrackerStep() made it; null for another step and before an
// enabled initialize().
const CADTrackerImpl* CADTargetTrackerOf(const TrackerStep& step);

}  // namespace RIRERI
