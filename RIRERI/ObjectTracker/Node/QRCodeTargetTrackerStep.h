#pragma once

#include <memory>

#include "RIRERI/ObjectTracker/Node/TrackerStep.h"
#include "RIRERI/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"

namespace RIRERI {

// The QR-code step of the tracker node, switched by "Tracker.QRCodeTarget.Enabled".
// - initialize(), when enabled, replaces the tracker by a new one with the state's camera,
//   initialised for the camera node's pyramid factor of 0.5 and holding every loaded QR-code
//   target in name order; nothing when disabled (an earlier tracker stays).
// - Each frame hands fresh detections (model units) to the tracker, tracks the chosen codes and
//   records every registered code with its published pose (translation times the printed
//   width).
std::unique_ptr<TrackerStep> MakeQRCodeTargetTrackerStep();

// The tracker of `step` when MakeQRCodeTargetTrackerStep() made it; null for another step and before
// an enabled initialize().
const QRCodeTrackerImpl* QRCodeTargetTrackerOf(const TrackerStep& step);

}  // namespace RIRERI
