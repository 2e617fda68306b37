#pragma once

#include <memory>

#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "RIRERI/ObjectTracker/Node/DetectorStep.h"

namespace RIRERI {

// The QR-code step of the detector node, switched by "Detect.QRCode.Enabled".
// - initialize(), when enabled, replaces the detector by a new one with the state's camera and
//   the "Detect.QRCode." settings and registers every loaded QR-code target in name order; true
//   when the last registration succeeded. False when disabled (an earlier detector stays).
// - detect() looks for the untracked codes in the frame's grey image, with the tracked ones
//   painted out, and records every requested code, found (status 3) or not (status 0).
std::unique_ptr<DetectorStep> MakeQRCodeTargetDetectorStep();

// The detector of `step` when MakeQRCodeTargetDetectorStep() made it; null for another step and before
// an enabled initialize().
const QRCodeDetectorImpl* QRCodeTargetDetectorOf(const DetectorStep& step);

}  // namespace RIRERI
