#pragma once

#include <functional>
#include <memory>

#include "OKAVision/Geometry/TemplateCamera.h"
#include "RIRERI/ObjectTracker/Detector/CAD/CADDetectorImpl.h"
#include "RIRERI/ObjectTracker/Node/DetectorStep.h"

namespace RIRERI {

// Makes the CAD-target detector of a step for the frame camera (tests stand in their own).
using CADDetectorFactory =
    std::function<std::unique_ptr<CADDetectorImpl>(const OKAVision::Linemod::TemplateCamera&)>;

// The frame camera in single precision (size, focal lengths and their inverses, principal point,
// K); a zero camera without a camera model.
OKAVision::Linemod::TemplateCamera CADFrameCamera(const TargetFrameState& state);

// The CAD-target step of the detector node, switched by "Detect.CADTarget.Enabled".
// - initialize(), when enabled, replaces the detector by a new one for the state's camera
//   (initialised with the configuration: "Detector.CADTarget.DetectOnlyCenter") and registers
//   every loaded CAD target in name order with its trained templates; true when the last
//   registration succeeded. False when disabled (an earlier detector stays) or without targets.
// - prepare() has the detector do its first detection's one-time work (CADDetectorImpl::prepare).
// - detect() looks for the untracked, not-excluded CAD targets in a copy of the frame's grey
//   image. A target whose key the detector returns gets a record of type 3 for the frame: status
//   0 without hypotheses, else status 3 with the best-scored hypothesis's composed pose and every
//   hypothesis as a candidate, best first (equal scores keep the detector's order), or, for a
//   target whose verifier weighs its print (CADDetectorImpl::weighsPrint), only the best one; a
//   target the detector does not return gets no record. Once a re-check recognised a target
//   (CADTrackDecision::recognised), its verified hypotheses count only when one scores
//   CADTrackRecheckSettings::presentScore (else status 0). Such a target searched with nothing
//   left to hand over gets a record of status 0 with mMayResume, returned by the detector or
//   not, when its verifier weighs its print or, for one whose verifier does not, when the last
//   pose the step saw it tracked at, verified on the newest frame when the search ends (the
//   searched one when none is newer), stays near that pose (NearTrackedPose) and scores at least
//   CADTrackRecheckSettings::resumeScore: its tracker may try its last tracked pose alone.
//   A detection that throws (resource exhaustion in a matching task) counts as no detection: no
//   records, the node goes on.
// - detect() also re-checks each tracked CAD target on its first frame seen tracked and then
//   every CADTrackRecheckSettings::interval frames: the detector searches it, its verifier
//   scores the pose the tracker holds on that frame (read before the search and again after it;
//   a search that ends before the tracker has that frame, as an inline one does, waits for its
//   record and decides on a later frame's detect(), its records carrying the searched frame;
//   once the tracker has recorded a later frame without one of the searched frame, the re-check
//   decides nothing and the next frame's is due), and DecideCADTrack weighs the two (the
//   next re-check of a target with sharp edges confirmed by a near hypothesis whose print
//   agrees waits CADTrackRecheckSettings::printConfirmedInterval frames, in a process limited
//   to one core from the newest frame when that search ended; the other waits, and all with
//   several cores, count from the searched frame); misses never give up a tracked pose the
//   detector cannot reach, nor a printed target's tracked pose that verifies on its own at
//   CADTrackRecheckSettings::presentScore. A
//   replacement is recorded as status 3 with the verified hypotheses best first, a loss as
//   status 0, both with mOverridesTrack; a kept pose leaves no record. A target the tracker
//   lost on the searched frame or during the search is not re-checked: the search's hypotheses
//   become its record for the frame as a detection's would (no mOverridesTrack), so that the
//   tracker restarts without waiting for another search; of an unprinted target with a verifier
//   tracked on the searched frame, only those near the tracked pose (NearTrackedPose), unless
//   one elsewhere would have replaced it (DecideCADTrack). Without an active verifier nothing is
//   re-checked.
std::unique_ptr<DetectorStep> MakeCADTargetDetectorStep(CADDetectorFactory factory = {});

// The detector of `step` when MakeCADTargetDetectorStep() made it; null for another step and
// before an enabled initialize().
const CADDetectorImpl* CADTargetDetectorOf(const DetectorStep& step);

}  // namespace RIRERI
