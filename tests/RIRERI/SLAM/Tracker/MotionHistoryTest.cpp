#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <optional>

#include "RIRERI/SLAM/Tracker/MotionHistory.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3d;

constexpr double kDepth = 0.5;

// Camera at `centre` (world), turned by `degrees` about the world y axis.
SE3d CameraAt(const Eigen::Vector3d& centre, double degrees = 0.0) {
  const Eigen::Quaterniond toWorld(Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d::UnitY()));
  return SE3d(toWorld, centre).inverse();
}

TEST(MotionHistoryTest, MeasuresCentreDistanceRelativeToDepthAndRotationAngle) {
  const PoseJump jump =
      measurePoseJump(CameraAt({0, 0, 0}), CameraAt({0.03, 0.04, 0}, 10.0), kDepth);
  EXPECT_NEAR(jump.depthFraction, 0.1, 1e-12);
  EXPECT_NEAR(jump.degrees, 10.0, 1e-9);
}

TEST(MotionHistoryTest, MedianDepthOfInliersOnly) {
  std::vector<MapPointCorrespondence> correspondences(5);
  const double depths[] = {0.3, 0.4, 9.0, 0.5, -1.0};
  const bool inliers[] = {true, true, false, true, true};
  for (std::size_t i = 0; i < correspondences.size(); ++i) {
    correspondences[i].mMapPoint.mPos = Eigen::Vector3d(0.1, 0.0, depths[i]);
    correspondences[i].mInlier = inliers[i];
  }
  EXPECT_DOUBLE_EQ(medianInlierDepth(correspondences, SE3d()).value(), 0.4);
  for (MapPointCorrespondence& correspondence : correspondences) correspondence.mInlier = false;
  EXPECT_FALSE(medianInlierDepth(correspondences, SE3d()).has_value());
}

// Jumps against a history of two frames moving 1 cm (2 % of depth) and 1 degree per frame.
// The constant-velocity prediction repeats the last step (a slide or a turn) over the gap, and
// needs two consecutive reported frames right before it.
TEST(MotionHistoryTest, PredictsTheNextPosesFromTheLastStep) {
  struct Case {
    double slide;  // metres per frame along x
    double turn;   // degrees per frame about y
  };
  for (const Case c : {Case{0.01, 0.0}, Case{0.0, 1.5}}) {
    SCOPED_TRACE(testing::Message() << "slide " << c.slide << ", turn " << c.turn);
    MotionHistory history;
    EXPECT_FALSE(history.predictedPose(ElementID::Frame(11)).has_value());
    history.recordTracked(ElementID::Frame(10), CameraAt({0.0, 0, 0}, 0.0));
    EXPECT_FALSE(history.predictedPose(ElementID::Frame(11)).has_value());
    history.recordTracked(ElementID::Frame(11), CameraAt({c.slide, 0, 0}, c.turn));
    for (OKAVision::int64 frame : {12, 14}) {
      const std::optional<SE3d> pose = history.predictedPose(ElementID::Frame(frame));
      ASSERT_TRUE(pose.has_value()) << frame;
      const double steps = static_cast<double>(frame - 10);
      const PoseJump off =
          measurePoseJump(*pose, CameraAt({steps * c.slide, 0, 0}, steps * c.turn), kDepth);
      EXPECT_LT(off.depthFraction, 1e-9) << frame;
      EXPECT_LT(off.degrees, 1e-6) << frame;
    }
    // Not for the last frame itself nor beyond the gap the motion check allows.
    EXPECT_FALSE(history.predictedPose(ElementID::Frame(11)).has_value());
    EXPECT_FALSE(history.predictedPose(ElementID::Frame(15)).has_value());
    // A gap between the two last reported frames gives no velocity.
    history.recordTracked(ElementID::Frame(13), CameraAt({0.03, 0, 0}, 0.0));
    EXPECT_FALSE(history.predictedPose(ElementID::Frame(14)).has_value());
  }
}

TEST(MotionHistoryTest, AcceptsPredictedMotionAndRejectsJumps) {
  const double limit = MotionHistory::kMaxJumpDepthFraction * kDepth;
  struct Case {
    const char* what;
    long long frame;
    Eigen::Vector3d centre;
    double degrees;
    bool plausible;
  };
  const Case cases[] = {
      {"constant velocity", 2, {0.02, 0, 0}, 2.0, true},
      {"stopped", 2, {0.01, 0, 0}, 1.0, true},
      {"just inside, off the prediction", 2, {0.02, 0.999 * limit, 0}, 2.0, true},
      {"beyond, off both predictions", 2, {0.02, 1.01 * limit, 0}, 2.0, false},
      {"turned beyond the bound", 2, {0.02, 0, 0}, 2.0 + 1.01 * MotionHistory::kMaxJumpDegrees,
       false},
      {"two frames later, twice the allowance", 3, {0.03, 1.9 * limit, 0}, 3.0, true},
      {"two frames later, beyond", 3, {0.03, 2.1 * limit, 0}, 3.0, false},
      {"past the gap bound: unchecked", 2 + MotionHistory::kMaxFrameGap, {1.0, 1.0, 0}, 0.0,
       true},
      {"an older frame: unchecked", 1, {1.0, 1.0, 0}, 0.0, true},
  };
  MotionHistory history;
  EXPECT_TRUE(history.isPlausible(ElementID::Frame(2), CameraAt({1, 1, 1}), kDepth));
  history.recordTracked(ElementID::Frame(0), CameraAt({0, 0, 0}, 0.0));
  history.recordTracked(ElementID::Frame(1), CameraAt({0.01, 0, 0}, 1.0));
  for (const Case& c : cases) {
    EXPECT_EQ(history.isPlausible(ElementID::Frame(c.frame), CameraAt(c.centre, c.degrees), kDepth),
              c.plausible)
        << c.what;
  }
  // A jump not reported in frame 2 is confirmed by a frame 3 that continues from it.
  const SE3d jumped = CameraAt({0.02, 0.1, 0}, 2.0);
  ASSERT_FALSE(history.isPlausible(ElementID::Frame(2), jumped, kDepth));
  history.recordCandidate(ElementID::Frame(2), jumped);
  EXPECT_EQ(history.candidateFrame(), ElementID::Frame(2));
  EXPECT_TRUE(history.isPlausible(ElementID::Frame(3), CameraAt({0.03, 0.1, 0}, 3.0), kDepth));
  EXPECT_FALSE(history.isPlausible(ElementID::Frame(3), CameraAt({0.03, -0.1, 0}, 3.0), kDepth));
  EXPECT_FALSE(history.isPlausible(ElementID::Frame(4), CameraAt({0.03, 0.1, 0}, 3.0), kDepth))
      << "a candidate confirms only the next frame";
  // ...or by a frame 3 that moves on by the candidate's own step (the camera set off quickly).
  EXPECT_TRUE(history.isPlausible(ElementID::Frame(3), CameraAt({0.03, 0.19, 0}, 3.0), kDepth));
  history.recordTracked(ElementID::Frame(3), CameraAt({0.03, 0.1, 0}, 3.0));
  EXPECT_FALSE(history.candidateFrame().isValid()) << "a reported pose ends the candidate";
  history.reset();
  EXPECT_FALSE(history.hasLast());
  EXPECT_TRUE(history.isPlausible(ElementID::Frame(2), CameraAt({1, 1, 1}), kDepth));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
