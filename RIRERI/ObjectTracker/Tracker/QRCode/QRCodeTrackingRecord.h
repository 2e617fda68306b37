#pragma once

#include "RIRERI/ObjectTracker/Framework/TargetResults.h"
#include "RIRERI/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"

namespace RIRERI {

// The tracker node's record of one QR-code target after QRCodeTrackerImpl::track: type 2, name,
// `frameId`, status 3 when the runtime status is 3, else 0, the published pose (translation
// times the printed width, PublishedQRCodePose) and the RMS error in pixels.
void FillTrackingResult(const QRCodeTargetRuntimeData& runtime, ElementID frameId,
                        TrackingResult& record);

}  // namespace RIRERI
