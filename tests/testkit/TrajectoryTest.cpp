/*
 * Tests the camera-path helpers and the ground-truth CSV file. LookAt builds a pose aimed at a
 * point, MakeTrajectory turns a preset, frame count, target width and camera into target-in-camera
 * poses, and VisibleFraction measures how much of the target plane a pose keeps in the image. The
 * trajectory tests share one 640 x 480 distorted camera and one 0.2 m target, and they judge image
 * motion by projecting the target frame's origin. The ground-truth tests write rows with
 * WriteGroundTruthPoses and read them back with ReadGroundTruthPoses, under a comma-decimal locale
 * and on malformed input.
 */
#include "support/Trajectory.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>

#include "support/GroundTruthFile.h"
#include "support/TestPaths.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::CameraD;

// 640 x 480 pixels, focal length 600 on both axes, principal point at the image centre; only the
// first two of the five distortion coefficients are non-zero.
CameraD TestCamera() {
  const double coefficients[5] = {-0.1, 0.02, 0.0, 0.0, 0.0};
  return CameraD(640, 480, 600.0, 600.0, 320.0, 240.0, coefficients);
}

// Only this plane's width reaches MakeTrajectory; the whole geometry goes to VisibleFraction.
const TargetPlaneGeometry kTarget = TargetPlaneGeometry::ForPicture(400, 300, 0.2);

Eigen::Vector2d ProjectCentre(const CameraD& camera, const SE3d& T_camera_target) {
  // The pixel starts far outside any image, so a projection that does not write it shows up as an
  // enormous step rather than a zero one.
  Eigen::Vector2d pixel(-1e9, -1e9);
  camera.project(T_camera_target.transform(Eigen::Vector3d::Zero()), pixel);
  return pixel;
}

// Largest image motion of the target centre between neighbouring frames.
double LargestStep(const CameraD& camera, const std::vector<SE3d>& poses) {
  // Starts at zero, so zero or one pose gives 0; each neighbouring pair (i - 1, i) adds the pixel
  // distance of the projected origin.
  double largest = 0.0;
  for (std::size_t i = 1; i < poses.size(); ++i) {
    largest = std::max(largest, (ProjectCentre(camera, poses[i]) -
                                 ProjectCentre(camera, poses[i - 1])).norm());
  }
  return largest;
}

TEST(Trajectory, LookAtPointsTheOpticalAxisAtTheTarget) {
  // The camera sits at (0.3, -0.2, -1) in target coordinates and looks at (0.05, 0.02, 0); that
  // point must land on the optical axis (x = y = 0) in front of the camera (z > 0), with a proper
  // rotation (determinant 1).
  const SE3d pose = LookAt(Eigen::Vector3d(0.3, -0.2, -1.0), Eigen::Vector3d(0.05, 0.02, 0.0));
  const Eigen::Vector3d target = pose.transform(Eigen::Vector3d(0.05, 0.02, 0.0));
  EXPECT_NEAR(target.x(), 0.0, 1e-12);
  EXPECT_NEAR(target.y(), 0.0, 1e-12);
  EXPECT_GT(target.z(), 0.0);
  EXPECT_NEAR(pose.rotationMatrix().determinant(), 1.0, 1e-12);
  // Straight-on view: identity rotation, the target's x right and y down in the image.
  const SE3d front = LookAt(Eigen::Vector3d(0, 0, -2), Eigen::Vector3d::Zero());
  // Looking from z = -2 straight at the origin puts the origin 2 m ahead along +z, so the
  // translation is (0, 0, 2).
  EXPECT_TRUE(front.rotationMatrix().isApprox(Eigen::Matrix3d::Identity(), 1e-12));
  EXPECT_TRUE(front.mTranslation.isApprox(Eigen::Vector3d(0, 0, 2), 1e-12));
}

TEST(Trajectory, PresetsMoveAsNamed) {
  const CameraD camera = TestCamera();
  const int frames = 30;
  const auto still = MakeTrajectory(TrajectoryPreset::kStatic, frames, kTarget.width, camera);
  const auto orbit = MakeTrajectory(TrajectoryPreset::kSlowOrbit, frames, kTarget.width, camera);
  const auto pan = MakeTrajectory(TrajectoryPreset::kFastPan, frames, kTarget.width, camera);
  const auto leave =
      MakeTrajectory(TrajectoryPreset::kLeaveAndReenter, frames, kTarget.width, camera);
  // Each preset was asked for 30 frames and must give exactly 30.
  for (const auto* poses : {&still, &orbit, &pan, &leave}) ASSERT_EQ(poses->size(), 30u);

  EXPECT_EQ(LargestStep(camera, still), 0.0);
  for (const SE3d& pose : still) EXPECT_EQ(VisibleFraction(camera, pose, kTarget), 1.0);

  // The orbit always looks at the target, whose centre stays on the principal point.
  for (const SE3d& pose : orbit) {
    EXPECT_EQ(VisibleFraction(camera, pose, kTarget), 1.0);
    // The centre stays within a millionth of a pixel of (320, 240), which distortion does not
    // move.
    EXPECT_LT((ProjectCentre(camera, pose) - Eigen::Vector2d(320, 240)).norm(), 1e-6);
  }
  // With the 0.2 m target the bound is 0.2 * 0.2 * 4 = 0.16 m, so the orbit ends close to where it
  // starts.
  EXPECT_LT((orbit.front().mTranslation - orbit.back().mTranslation).norm(), 0.2 * kTarget.width * 4);
  EXPECT_GT(orbit.front().log().tail<3>().norm() + orbit.back().log().tail<3>().norm(), 0.3);

  // The pan moves the image by tens of pixels per frame while the target stays mostly in view.
  EXPECT_GT(LargestStep(camera, pan), 25.0);
  // Every frame of the pan keeps over half of the target in view.
  for (const SE3d& pose : pan) EXPECT_GT(VisibleFraction(camera, pose, kTarget), 0.5);

  // Leaving and re-entering: in view at both ends, wholly out in the middle, partly in between.
  EXPECT_EQ(VisibleFraction(camera, leave.front(), kTarget), 1.0);
  EXPECT_EQ(VisibleFraction(camera, leave.back(), kTarget), 1.0);
  int out = 0;
  int partial = 0;
  for (const SE3d& pose : leave) {
    const double visible = VisibleFraction(camera, pose, kTarget);
    // Each boolean adds 0 or 1, counting frames wholly out of view and frames partly in view.
    out += visible == 0.0;
    partial += visible > 0.0 && visible < 1.0;
  }
  // Of the 30 frames, at least 3 show nothing and at least 4 show part of the target.
  EXPECT_GE(out, 3);
  EXPECT_GE(partial, 4);
}

TEST(Trajectory, BadRequestsGiveNoPoses) {
  // Zero frames, a negative width and a default-constructed camera each give an empty list.
  EXPECT_TRUE(MakeTrajectory(TrajectoryPreset::kStatic, 0, 0.2, TestCamera()).empty());
  EXPECT_TRUE(MakeTrajectory(TrajectoryPreset::kStatic, 5, -0.2, TestCamera()).empty());
  EXPECT_TRUE(MakeTrajectory(TrajectoryPreset::kStatic, 5, 0.2, CameraD()).empty());
  EXPECT_EQ(ParseTrajectoryPreset("orbit"), TrajectoryPreset::kSlowOrbit);
  EXPECT_EQ(ParseTrajectoryPreset("leave"), TrajectoryPreset::kLeaveAndReenter);
  // Preset names are case-sensitive.
  EXPECT_FALSE(ParseTrajectoryPreset("Orbit").has_value());
}

// Rows read back bit for bit, also when the process runs in a locale with a decimal comma.
TEST(GroundTruthFile, RoundTripInAnyLocale) {
  const auto poses = MakeTrajectory(TrajectoryPreset::kSlowOrbit, 4, 0.2, TestCamera());
  std::vector<GroundTruthPose> rows;
  for (int i = 0; i < 4; ++i) {
    // Row i gets image "00000i.png" and visibility 0.25 * i, so the four rows carry 0, 0.25, 0.5
    // and 0.75.
    rows.push_back({i, "00000" + std::to_string(i) + ".png", "poster", 0.25 * i,
                    poses[static_cast<std::size_t>(i)]});
  }
  const auto folder = MakeTempDir("groundtruth");
  const auto file = folder / "groundtruth.csv";
  // Copied into a string, because a later setlocale call may overwrite the text the returned
  // pointer names.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  // Fails harmlessly where that locale is not installed; the locale then stays as it was.
  const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  const bool written = WriteGroundTruthPoses(file, rows);
  const auto read = ReadGroundTruthPoses(file);
  // Restored before the assertions, so an ASSERT that returns early cannot leave the process in
  // the German locale.
  std::setlocale(LC_ALL, before.c_str());
  ASSERT_TRUE(written);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ((*read)[i].frame, rows[i].frame);
    EXPECT_EQ((*read)[i].image, rows[i].image);
    EXPECT_EQ((*read)[i].target, rows[i].target);
    // Exact equality, not a tolerance: every double must survive the text file bit for bit.
    EXPECT_EQ((*read)[i].visible, rows[i].visible);
    EXPECT_EQ((*read)[i].T_camera_target.mTranslation, rows[i].T_camera_target.mTranslation);
    EXPECT_EQ((*read)[i].T_camera_target.mRotation.coeffs(),
              rows[i].T_camera_target.mRotation.coeffs());
  }
  (void)comma;  // the round trip must hold whether or not that locale is installed
}

TEST(GroundTruthFile, RefusesBrokenFilesAndNames) {
  const auto folder = MakeTempDir("groundtruth_bad");
  // An image name containing a comma would split a CSV column, so the write must fail.
  EXPECT_FALSE(WriteGroundTruthPoses(folder / "a.csv", {{0, "a,b.png", "t", 1.0, SE3d()}}));
  EXPECT_FALSE(ReadGroundTruthPoses(folder / "missing.csv").has_value());
  // Eleven columns: frame, image, target, visibility, translation and quaternion.
  const std::string header = "frame,image,target,visible,tx,ty,tz,qx,qy,qz,qw\n";
  // Each case breaks one rule: a wrong header, ten fields instead of eleven, a non-number for ty,
  // a fractional frame number.
  const std::pair<const char*, std::string> cases[] = {
      {"wrong header", "frame,image\n0,a,b\n"},
      {"short row", header + "0,a.png,t,1,0,0,1,0,0,0\n"},
      {"not a number", header + "0,a.png,t,1,0,x,1,0,0,0,1\n"},
      {"fractional frame", header + "0.5,a.png,t,1,0,0,1,0,0,0,1\n"},
  };
  for (const auto& [label, text] : cases) {
    const auto file = folder / "bad.csv";
    // The truncate flag makes each case replace the previous one's text in the same file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    EXPECT_FALSE(ReadGroundTruthPoses(file).has_value()) << label;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
