/*
 * Checks that FillTrackingResult copies the target type, frame, status and RMSE into a
 * TrackingResult, and turns model translations into metres.
 */
#include "RIRERI/ObjectTracker/Tracker/QRCode/QRCodeTrackingRecord.h"

#include <gtest/gtest.h>

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

TEST(QRCodeTrackingRecordTest, TrackingPublishesMetricTranslations) {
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
  // The translation is scaled by the physical size: (1, -2, 6) * 0.05 gives (0.05, -0.1, 0.3).
  EXPECT_TRUE(record.mPosition.isApprox(Eigen::Vector3d(0.05, -0.1, 0.3)));
  EXPECT_EQ(record.mRMSE, 1.5);
  // A registered target that is not tracked is reported as not found.
  runtime.mStatus = QRCodeTargetRuntimeData::kRegistered;
  FillTrackingResult(runtime, ElementID::Frame(5), record);
  EXPECT_EQ(record.mStatus, kTargetNotFound);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
