#pragma once

#include <memory>

#include "RIRERI/ObjectTracker/Node/TrackerStep.h"
#include "RIRERI/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"

namespace RIRERI {

// The image-target step of the tracker node: the keypoint tracker over every loaded image
// target, switched by "Tracker.ImageTarget.Enabled".
// - initialize() replaces the tracker by a new one with the state's camera holding every loaded
//   image target, initialised with "Tracker.ImageTarget.PyramidDownScale" and given the other
//   "Tracker.ImageTarget." values; also with image tracking disabled.
// - A detection is taken once, and only when made after the last frame on which its target was
//   tracked. One made up to kMaxCatchUpFrames frames back is first tracked through the buffered
//   frames since (the frame then follows a track, with its motion); one lost on the way, an
//   older one, or one whose frames are gone is tried on the frame as it is.
// - Each frame records every target the tracker worked on (status 3 when its finest level
//   succeeded, with its keypoint records as extra data); with a relocator, the frame and its
//   results then go into the relocator's buffer.
std::unique_ptr<TrackerStep> MakeImageTargetTrackerStep();

// The tracker of `step` when MakeImageTargetTrackerStep() made it; null for another step and
// before initialize().
const ImageTargetTrackerImpl* ImageTargetTrackerOf(const TrackerStep& step);

}  // namespace RIRERI
