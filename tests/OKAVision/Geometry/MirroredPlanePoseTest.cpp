#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "OKAVision/Geometry/MirroredPlanePose.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::MirroredPlanePose;
using OKAVision::SE3d;

constexpr double kPi = 3.14159265358979323846;
constexpr double kFocal = 600.0;  // pixels, to judge normalised distances

// A plane at `distance` in front of the camera, tilted by `tilt` degrees about the axis at
// `direction` degrees in the image plane.
SE3d TiltedPlane(double tilt, double direction, double distance) {
  const double d = direction * kPi / 180.0;
  const Eigen::Vector3d axis(std::cos(d), std::sin(d), 0.0);
  return SE3d(Eigen::Quaterniond(Eigen::AngleAxisd(tilt * kPi / 180.0, axis)),
              Eigen::Vector3d(0.01, -0.02, distance));
}

double LargestImageDistance(const SE3d& a, const SE3d& b, double halfSide) {
  double largest = 0.0;
  for (double x = -halfSide; x <= halfSide + 1e-12; x += halfSide / 4) {
    for (double y = -halfSide; y <= halfSide + 1e-12; y += halfSide / 4) {
      const Eigen::Vector3d p(x, y, 0.0);
      const Eigen::Vector3d qa = a.transform(p);
      const Eigen::Vector3d qb = b.transform(p);
      largest = std::max(largest, (qa.head<2>() / qa.z() - qb.head<2>() / qb.z()).norm() * kFocal);
    }
  }
  return largest;
}

// The mirror image keeps the pivot in place and mirrors the plane's normal about the line of
// sight through it, so mirroring twice gives the pose back; a small tilted patch projects
// nearly alike under both (the two minima a refinement can settle in), a large one does not.
TEST(MirroredPlanePoseTest, MirrorsTheNormalAboutTheLineOfSightThroughThePivot) {
  for (const double tilt : {10.0, 30.0, 50.0}) {
    SCOPED_TRACE("tilt " + std::to_string(tilt));
    const SE3d pose = TiltedPlane(tilt, 40.0, 1.0);
    const Eigen::Vector3d pivot(0.02, 0.01, 0.0);
    const SE3d mirrored = MirroredPlanePose(pose, pivot);

    const Eigen::Vector3d pivotInCamera = pose.transform(pivot);
    EXPECT_LT((mirrored.transform(pivot) - pivotInCamera).norm(), 1e-12);
    const Eigen::Vector3d sight = pivotInCamera.normalized();
    const Eigen::Vector3d normal = pose.rotationMatrix().col(2);
    const Eigen::Vector3d mirroredNormal = mirrored.rotationMatrix().col(2);
    EXPECT_NEAR(mirroredNormal.dot(sight), normal.dot(sight), 1e-12);
    EXPECT_LT((mirroredNormal - (2.0 * normal.dot(sight) * sight - normal)).norm(), 1e-12);
    EXPECT_NEAR(mirrored.rotationMatrix().determinant(), 1.0, 1e-12);

    const SE3d back = MirroredPlanePose(mirrored, pivot);
    EXPECT_LT((back.rotationMatrix() - pose.rotationMatrix()).norm(), 1e-9);
    EXPECT_LT((back.mTranslation - pose.mTranslation).norm(), 1e-12);

    // A 2 cm patch 1 m away (12 pixels wide) against a 40 cm one.
    EXPECT_LT(LargestImageDistance(pose, mirrored, 0.01), 0.5);
    EXPECT_GT(LargestImageDistance(pose, mirrored, 0.2), 5.0);
  }
}

TEST(MirroredPlanePoseTest, LeavesPosesWithoutASecondCandidateUnchanged) {
  const Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  const SE3d faceOn(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.0, 0.0, 2.0));
  const SE3d tilted = TiltedPlane(30.0, 0.0, 1.0);
  const SE3d atCentre(tilted.mRotation, Eigen::Vector3d::Zero());
  const SE3d broken(tilted.mRotation, Eigen::Vector3d(0.0, std::nan(""), 1.0));
  for (const SE3d& pose : {faceOn, atCentre, broken}) {
    const SE3d same = MirroredPlanePose(pose, origin);
    EXPECT_TRUE(same.mRotation.coeffs() == pose.mRotation.coeffs());
    // Equal, NaN where the input has NaN.
    const auto t = same.mTranslation.array();
    const auto expected = pose.mTranslation.array();
    EXPECT_TRUE((t == expected || (t.isNaN() && expected.isNaN())).all());
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
