/*
 * Checks the two helpers that copy a QR-code detector result and a QR-code tracker runtime record
 * into the generic DetectionResult and TrackingResult records. Type, name, frame, found status,
 * error and position are carried over. Each record is filled twice, showing that a later call
 * overwrites the status.
 */
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeNodeRecords.h"

#include <gtest/gtest.h>

#include "RIRERI/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"

namespace RIRERI {
namespace {

TEST(QRCodeNodeRecordsTest, DetectionCarriesCornersPoseAndStatus) {
  QRCodeDetectionResult result = QRCodeDetectionResult::Reset("code");
  result.mFound = true;
  result.mScore = 0.002;
  result.mFrameID = ElementID::Frame(9);
  result.mPose.mTranslation = Eigen::Vector3d(0.1, 0.2, 3.0);
  result.mImageCorners = {Eigen::Vector2d(1, 2), Eigen::Vector2d(3, 4), Eigen::Vector2d(5, 6),
                          Eigen::Vector2d(7, 8)};
  DetectionResult record;
  FillDetectionResult(result, record);
  EXPECT_EQ(record.mTargetType, kTargetQRCode);
  EXPECT_EQ(record.mTargetName, "code");
  EXPECT_EQ(record.mFrameID, ElementID::Frame(9));
  EXPECT_EQ(record.mStatus, kTargetFound);
  EXPECT_EQ(record.mRMSE, 0.002);
  EXPECT_EQ(record.mPosition, Eigen::Vector3d(0.1, 0.2, 3.0));
  Eigen::Matrix3d expected;
  // The four image corners go into the homography row by row as x, y pairs, (1,2) (3,4) (5,6)
  // (7,8), which leaves the last entry zero.
  expected << 1, 2, 3, 4, 5, 6, 7, 8, 0;
  EXPECT_EQ(record.mHomography, expected);

  result.mFound = false;
  FillDetectionResult(result, record);
  EXPECT_EQ(record.mStatus, kTargetNotFound);
}

TEST(QRCodeNodeRecordsTest, TrackingPublishesMetricTranslations) {
  QRCodeTargetRuntimeData runtime;
  runtime.mName = "code";
  runtime.mTarget = std::make_shared<QRCodeTargetVer2::QRCodeTarget>(
      "code", QRCodeTargetVer2::ModuleBits(), 10.0, Eigen::Vector2d(1, 1),
      Eigen::Vector2d(0.05, 0.05));
  runtime.mPose.mTranslation = Eigen::Vector3d(1.0, -2.0, 6.0);
  runtime.mStatus = QRCodeTargetRuntimeData::kTracked;
  runtime.mRMSE = 1.5;
  TrackingResult record;
  FillTrackingResult(runtime, ElementID::Frame(4), record);
  EXPECT_EQ(record.mTargetType, kTargetQRCode);
  EXPECT_EQ(record.mStatus, kTargetFound);
  EXPECT_EQ(record.mFrameID, ElementID::Frame(4));
  // The pose translation comes out scaled by 0.05, the target's last constructor component, so 6.0
  // becomes 0.3.
  EXPECT_TRUE(record.mPosition.isApprox(Eigen::Vector3d(0.05, -0.1, 0.3)));
  EXPECT_EQ(record.mRMSE, 1.5);
  // A registered target that is not tracked is published as not found.
  runtime.mStatus = QRCodeTargetRuntimeData::kRegistered;
  FillTrackingResult(runtime, ElementID::Frame(5), record);
  EXPECT_EQ(record.mStatus, kTargetNotFound);
}

}  // namespace
}  // namespace RIRERI
