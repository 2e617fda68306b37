/*
 * Fills the generic detection record from one QR-code result.
 */
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectionRecord.h"

namespace RIRERI {

void FillDetectionResult(const QRCodeDetectionResult& result, DetectionResult& record) {
  record.mTargetType = kTargetQRCode;
  record.mTargetName = result.mTargetName;
  record.mFrameID = result.mFrameID;
  for (int k = 0; k < 4; ++k) {
    const int x = 2 * k;
    const int y = 2 * k + 1;
    // Corner k fills flat slots 2k and 2k+1 of the 3x3 matrix, row by row. For example, corner 2's
    // x goes to slot 4, entry (1, 1), and corner 3's y to slot 7, entry (2, 1).
    record.mHomography(x / 3, x % 3) = result.mImageCorners[static_cast<std::size_t>(k)].x();
    record.mHomography(y / 3, y % 3) = result.mImageCorners[static_cast<std::size_t>(k)].y();
  }
  record.mRMSE = result.mScore;
  record.setPose(result.mPose);
  record.mStatus = result.mFound ? kTargetFound : kTargetNotFound;
}

}  // namespace RIRERI
