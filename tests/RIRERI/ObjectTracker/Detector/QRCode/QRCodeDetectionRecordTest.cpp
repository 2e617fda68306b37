/*
 * Checks that FillDetectionResult copies a QR detection's name, frame, score, translation and four
 * image corners into a DetectionResult, and that mFound selects found or not-found status.
 */
#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectionRecord.h"

#include <gtest/gtest.h>

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

TEST(QRCodeDetectionRecordTest, DetectionCarriesCornersPoseAndStatus) {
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
  // The corners (1,2)…(7,8) fill the first eight entries row by row; the ninth stays 0.
  expected << 1, 2, 3, 4, 5, 6, 7, 8, 0;
  EXPECT_EQ(record.mHomography, expected);

  // Refilling the same record with mFound false must turn its status to not found.
  result.mFound = false;
  FillDetectionResult(result, record);
  EXPECT_EQ(record.mStatus, kTargetNotFound);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
