/*
 * Copies a QR code detection result, or a tracker's runtime data for one frame, into the generic
 * detection and tracking records, tagging each as a QR code target and mapping found or tracked
 * state to found, else not found; tracking poses come from PublishedQRCodePose.
 */
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeNodeRecords.h"

#include "RIRERI/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"

namespace RIRERI {

void FillDetectionResult(const QRCodeDetectionResult& result, DetectionResult& record) {
  record.mTargetType = kTargetQRCode;
  record.mTargetName = result.mTargetName;
  record.mFrameID = result.mFrameID;
  // The four image corners fill the first eight homography entries row-major, x then y per corner:
  // k = 1 gives x = 2 -> (0, 2) and y = 3 -> (1, 0); entry (2, 2) is not written.
  for (int k = 0; k < 4; ++k) {
    const int x = 2 * k;
    const int y = 2 * k + 1;
    record.mHomography(x / 3, x % 3) = result.mImageCorners[static_cast<std::size_t>(k)].x();
    record.mHomography(y / 3, y % 3) = result.mImageCorners[static_cast<std::size_t>(k)].y();
  }
  record.mRMSE = result.mScore;
  record.mOrientation = result.mPose.mRotation;
  record.mPosition = result.mPose.mTranslation;
  record.mStatus = result.mFound ? kTargetFound : kTargetNotFound;
}

void FillTrackingResult(const QRCodeTargetRuntimeData& runtime, ElementID frameId,
                        TrackingResult& record) {
  record.mTargetName = runtime.mName;
  record.mTargetType = kTargetQRCode;
  record.mFrameID = frameId;
  record.mRMSE = runtime.mRMSE;
  const OKAVision::SE3<double> pose = PublishedQRCodePose(runtime);
  record.mOrientation = pose.mRotation;
  record.mPosition = pose.mTranslation;
  record.mStatus =
      runtime.mStatus == QRCodeTargetRuntimeData::kTracked ? kTargetFound : kTargetNotFound;
}

}  // namespace RIRERI
