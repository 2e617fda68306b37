#include <gtest/gtest.h>

#include "RIRERI/ObjectTracker/Framework/TargetResults.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using Pose = OKAVision::SE3<double>;

// setPose() then pose() gives back the very values, also for a quaternion that is not unit
// length, and a record's other fields stay as they were.
template <typename Record>
void ExpectExactRoundTrip() {
  const Pose poses[] = {
      Pose(),
      Pose(Eigen::Quaterniond(0.5, -0.5, 0.5, 0.5), Eigen::Vector3d(0.1, -2.0, 3.5)),
      Pose(Eigen::Quaterniond(1.0 + 1e-12, 0.3, -0.2, 0.1), Eigen::Vector3d(-1e-9, 1e9, 0.0)),
  };
  for (const Pose& pose : poses) {
    Record record;
    record.mStatus = RIRERI::kTargetFound;
    record.setPose(pose);
    EXPECT_EQ(record.mOrientation.coeffs(), pose.mRotation.coeffs());
    EXPECT_EQ(record.mPosition, pose.mTranslation);
    const Pose back = record.pose();
    EXPECT_EQ(back.mRotation.coeffs(), pose.mRotation.coeffs());
    EXPECT_EQ(back.mTranslation, pose.mTranslation);
    EXPECT_EQ(record.mStatus, RIRERI::kTargetFound);
  }
}

TEST(TargetResultsTest, EveryRecordCarriesItsPoseAsOneValueUnchanged) {
  ExpectExactRoundTrip<RIRERI::DetectionResult>();
  ExpectExactRoundTrip<RIRERI::TrackingResult>();
  ExpectExactRoundTrip<RIRERI::TargetResult>();
}

TEST(TargetResultsTest, DefaultPoseIsTheIdentity) {
  const Pose pose = RIRERI::TrackingResult().pose();
  EXPECT_EQ(pose.mRotation.coeffs(), Eigen::Quaterniond::Identity().coeffs());
  EXPECT_EQ(pose.mTranslation, Eigen::Vector3d::Zero());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
