/*
 * Copies a runtime record into the node's TrackingResult, reporting found only for kTracked, so
 * registered and lost targets both read as not found.
 */
#include "RIRERI/ObjectTracker/Tracker/QRCode/QRCodeTrackingRecord.h"

namespace RIRERI {

void FillTrackingResult(const QRCodeTargetRuntimeData& runtime, ElementID frameId,
                        TrackingResult& record) {
  record.mTargetName = runtime.mName;
  record.mTargetType = kTargetQRCode;
  record.mFrameID = frameId;
  record.mRMSE = runtime.mRMSE;
  record.setPose(PublishedQRCodePose(runtime));
  record.mStatus =
      runtime.mStatus == QRCodeTargetRuntimeData::kTracked ? kTargetFound : kTargetNotFound;
}

}  // namespace RIRERI
