#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "RIRERI/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "support/TrackingScene.h"
#include "support/Trajectory.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

using RIRERI::ElementID;
using RIRERI::ImageTargetTrackerImpl;

ElementID Frame(OKAVision::int64 id) { return ElementID(id, ElementID::kFrameKey); }

// A pose moved by `pixels` sideways and slightly turned, as a detection may hand it over.
SE3d Perturbed(const SE3d& pose, double pixels, double fx) {
  const double depth = pose.mTranslation.z();
  const Eigen::Vector3d shift(pixels * depth / fx, -0.5 * pixels * depth / fx, 0.01 * depth);
  const Eigen::Quaterniond turn(
      Eigen::AngleAxisd(0.03, Eigen::Vector3d(0.3, 1.0, 0.2).normalized()));
  return SE3d(turn * pose.mRotation, pose.mTranslation + shift);
}

class ImageTargetTrackerImplTest : public TrackingSceneTest<2> {
 protected:

  void SetUp() override {
    ASSERT_TRUE(sScene->isValid());
    mTracker = std::make_unique<ImageTargetTrackerImpl>(sScene->camera());
    for (int i = 0; i < sScene->count(); ++i) mTracker->addTarget(sScene->target(i));
    mTracker->initialize(0.5);
    // The configured defaults.
    mTracker->parameters().mMaxPointsToTrack = {200, 50, 25, 25, 0};
  }

  // Camera poses looking at target 0 from the orbit preset.
  static std::vector<SE3d> Orbit(int frames) {
    return MakeTrajectory(TrajectoryPreset::kSlowOrbit, frames, TrackingScene::kTargetWidth,
                          *sScene->camera());
  }

  bool trackFrame(const SE3d& cameraPose, OKAVision::int64 id,
                  const std::unordered_set<std::string>& names = {"target0"}) {
    const auto pyramid = TrackingScene::Pyramid(sScene->render(cameraPose, id));
    mTracker->track(*pyramid, Frame(id), names);
    return mTracker->runtimeData("target0")->mStatistics.mLevelSucceeded[0];
  }

  std::unique_ptr<ImageTargetTrackerImpl> mTracker;
};


TEST_F(ImageTargetTrackerImplTest, SetUpFollowsTheConstructedLevelsAndSearchRanges) {
  const double fx = sScene->camera()->mFocalLength.x();
  EXPECT_EQ(mTracker->levelCamera(0).width(), 640);
  EXPECT_EQ(mTracker->levelCamera(2).width(), 160);
  EXPECT_EQ(mTracker->levelCamera(2).height(), 120);
  EXPECT_DOUBLE_EQ(mTracker->levelCamera(2).mFocalLength.x(), fx * 0.25);
  // A level-2 pixel covers four level-0 pixels around 4 i + 1.5: the principal point moves with
  // the pixel centres.
  const double cx = sScene->camera()->mPrincipalPoint.x();
  EXPECT_DOUBLE_EQ(mTracker->levelCamera(2).mPrincipalPoint.x(), (cx + 0.5) * 0.25 - 0.5);
  EXPECT_DOUBLE_EQ(mTracker->levelCamera(0).mPrincipalPoint.x(), cx);
  EXPECT_EQ(mTracker->levelCamera(3).width(), 0);  // only levels up to the start level
  EXPECT_EQ(mTracker->matcher(0).radius(), 3);
  EXPECT_EQ(mTracker->matcher(1).radius(), 5);
  EXPECT_EQ(mTracker->matcher(2).radius(), 5);
  EXPECT_FALSE(mTracker->levelCamera(0).hasUndistortionTable());
  ASSERT_NE(mTracker->predictor(), nullptr);
  EXPECT_EQ(mTracker->runtimeData("unknown"), nullptr);
}

TEST_F(ImageTargetTrackerImplTest, HandedOverPoseIsRefinedAndFollowedAlongAnOrbit) {
  const std::vector<SE3d> cameras = Orbit(30);
  const double fx = sScene->camera()->mFocalLength.x();
  mTracker->setTargetPose("target0", Frame(0),
                          Perturbed(sScene->targetPose(cameras[0], 0), 4.0, fx));
  std::vector<double> errors;
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    ASSERT_TRUE(trackFrame(cameras[i], static_cast<OKAVision::int64>(i))) << "frame " << i;
    const auto* data = mTracker->runtimeData("target0");
    EXPECT_EQ(data->mLastFrame, Frame(static_cast<OKAVision::int64>(i)));
    EXPECT_GT(data->mStatistics.mNumInliers[0], 50u);
    EXPECT_LT(data->mStatistics.mRMSE[0], 3.0 / fx);
    errors.push_back(sScene->cornerError(data->mPose, sScene->targetPose(cameras[i], 0)));
  }
  std::sort(errors.begin(), errors.end());
  EXPECT_LT(errors[errors.size() / 2], 1.0);
  EXPECT_LT(errors.back(), 2.5);
}

TEST_F(ImageTargetTrackerImplTest, TrackedTargetStartsBelowTheCheckLevel) {
  const std::vector<SE3d> cameras = Orbit(3);
  mTracker->setTargetPose("target0", Frame(0), sScene->targetPose(cameras[0], 0));
  ASSERT_TRUE(trackFrame(cameras[0], 0));
  ASSERT_TRUE(trackFrame(cameras[1], 1));
  const auto* data = mTracker->runtimeData("target0");
  // The check on level 2 passed, so the main pass covered levels 1 and 0 only.
  EXPECT_FALSE(data->mStatistics.mLevelSucceeded[2]);
  EXPECT_TRUE(data->mStatistics.mLevelSucceeded[1]);
  // Inliers of the last pass lead the candidate lists.
  const auto& first = data->candidates(0).front();
  EXPECT_EQ(data->mRecords.at(first).mState[0], RIRERI::KeypointTrackRecord::kInlier);
}

// The check level's refinement replaces the last pose only when the frame moved: a still frame
// starts from the last pose (the refinement is the fallback), a frame moved by 12 pixels from
// the refined pose, which the next level's 10-pixel search needs.
TEST_F(ImageTargetTrackerImplTest, AStillFrameStartsFromTheLastPoseAMovedOneFromTheCheckedPose) {
  const std::vector<SE3d> cameras = Orbit(1);
  const double fx = sScene->camera()->mFocalLength.x();
  mTracker->setTargetPose("target0", Frame(0), sScene->targetPose(cameras[0], 0));
  ASSERT_TRUE(trackFrame(cameras[0], 0));
  ASSERT_TRUE(trackFrame(cameras[0], 1));
  auto& data = const_cast<ImageTargetTrackerImpl::Runtime&>(*mTracker->runtimeData("target0"));
  const SE3d last = data.mPose;

  struct Case {
    const char* label;
    double pixels;  // sideways image motion of the target
    bool lastStarts;
  };
  OKAVision::int64 id = 2;
  for (const Case& c : {Case{"still", 0.0, true}, Case{"moved", 12.0, false}}) {
    SCOPED_TRACE(c.label);
    const double depth = last.mTranslation.z();
    const SE3d camera =
        SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(c.pixels * depth / fx, 0.0, 0.0)) *
        cameras[0];
    const SE3d truth = sScene->targetPose(camera, 0);
    const auto pyramid = TrackingScene::Pyramid(sScene->render(camera, id));
    SE3d start;
    std::optional<SE3d> fallback;
    ASSERT_TRUE(mTracker->predictPose(*pyramid, Frame(id++), data, start, &fallback));
    if (c.lastStarts) {
      EXPECT_EQ(start.mTranslation, last.mTranslation);
      EXPECT_EQ(start.mRotation.coeffs(), last.mRotation.coeffs());
      ASSERT_TRUE(fallback.has_value());
      EXPECT_LT(sScene->cornerError(*fallback, truth), 8.0);
    } else {
      EXPECT_FALSE(fallback.has_value());
      EXPECT_GT(sScene->cornerError(last, truth), 11.0);
      EXPECT_LT(sScene->cornerError(start, truth), 6.0);
    }
  }
}

TEST_F(ImageTargetTrackerImplTest, TargetOutOfViewIsLostWithIdentityPose) {
  const std::vector<SE3d> cameras = Orbit(2);
  mTracker->setTargetPose("target0", Frame(0), sScene->targetPose(cameras[0], 0));
  ASSERT_TRUE(trackFrame(cameras[0], 0));
  // Turn the camera away from the targets.
  const SE3d away = SE3d(Eigen::Quaterniond(Eigen::AngleAxisd(1.2, Eigen::Vector3d::UnitY())),
                         Eigen::Vector3d::Zero()) *
                    cameras[0];
  EXPECT_FALSE(trackFrame(away, 1));
  const auto* data = mTracker->runtimeData("target0");
  EXPECT_EQ(data->mLastFrame, Frame(1));
  EXPECT_TRUE(data->mPose.mTranslation.isZero());
  EXPECT_DOUBLE_EQ(data->mStatistics.mRMSE[0], 3.0 / sScene->camera()->mFocalLength.x());
  EXPECT_EQ(data->mStatistics.mNumInliers[0], 0u);
}

// The motions between consecutive tracked frames are kept for the next frame's prediction: the
// last one, and the one before it once three frames in a row were tracked (for a constant-
// acceleration prediction); a lost frame or a gap in the frame ids drops both.
TEST_F(ImageTargetTrackerImplTest, FrameMotionsFollowConsecutiveTrackedFrames) {
  const SE3d start = Orbit(1)[0];
  const auto turned = [&start](double radians) {
    return SE3d(Eigen::Quaterniond(Eigen::AngleAxisd(radians, Eigen::Vector3d::UnitY())),
                Eigen::Vector3d::Zero()) *
           start;
  };
  // The target moves 6 px, then 18 px sideways (fx 576).
  const std::vector<SE3d> cameras = {turned(0.0), turned(0.0104), turned(0.0417)};
  const auto* data = mTracker->runtimeData("target0");
  mTracker->setTargetPose("target0", Frame(0), sScene->targetPose(cameras[0], 0));
  ASSERT_TRUE(trackFrame(cameras[0], 0));
  EXPECT_FALSE(data->mFrameMotion.has_value());
  ASSERT_TRUE(trackFrame(cameras[1], 1));
  ASSERT_TRUE(data->mFrameMotion.has_value());
  EXPECT_FALSE(data->mPreviousFrameMotion.has_value());
  const SE3d first = *data->mFrameMotion;
  ASSERT_TRUE(trackFrame(cameras[2], 2));
  ASSERT_TRUE(data->mFrameMotion.has_value() && data->mPreviousFrameMotion.has_value());
  EXPECT_EQ(data->mPreviousFrameMotion->mTranslation, first.mTranslation);
  // The motions turn the camera by the true angles (to within the poses' noise).
  const auto angleOf = [](const SE3d& motion) {
    return Eigen::AngleAxisd(motion.mRotation).angle();
  };
  EXPECT_NEAR(angleOf(*data->mPreviousFrameMotion), 0.0104, 0.002);
  EXPECT_NEAR(angleOf(*data->mFrameMotion), 0.0313, 0.002);

  // A gap in the frame ids: the frame is tracked (from the last pose's check) without motions.
  ASSERT_TRUE(trackFrame(cameras[2], 4));
  EXPECT_FALSE(data->mFrameMotion.has_value());
  EXPECT_FALSE(data->mPreviousFrameMotion.has_value());
  ASSERT_TRUE(trackFrame(cameras[2], 5));
  ASSERT_TRUE(trackFrame(cameras[2], 6));
  EXPECT_TRUE(data->mPreviousFrameMotion.has_value());
  const SE3d away = turned(1.2);
  EXPECT_FALSE(trackFrame(away, 7));
  EXPECT_FALSE(data->mFrameMotion.has_value());
  EXPECT_FALSE(data->mPreviousFrameMotion.has_value());
}

TEST_F(ImageTargetTrackerImplTest, UntrackedNamesOnlyLoseTheirStatistics) {
  const std::vector<SE3d> cameras = Orbit(2);
  mTracker->setTargetPose("target0", Frame(0), sScene->targetPose(cameras[0], 0));
  ASSERT_TRUE(trackFrame(cameras[0], 0));
  const SE3d pose = mTracker->runtimeData("target0")->mPose;
  const auto pyramid = TrackingScene::Pyramid(sScene->render(cameras[1], 1));
  mTracker->track(*pyramid, Frame(1), {"target1"});
  const auto* data = mTracker->runtimeData("target0");
  EXPECT_FALSE(data->mStatistics.mLevelSucceeded[0]);
  EXPECT_EQ(data->mLastFrame, Frame(0));
  EXPECT_TRUE(data->mPose.mTranslation.isApprox(pose.mTranslation));
}

// One target tracked alone on frames (a detection carried through buffered frames) follows
// them as track() would, with their motion, and the other target's track is left as it was, so
// that the next track() continues it; an unknown name tracks nothing.
TEST_F(ImageTargetTrackerImplTest, OneTargetTrackedAloneLeavesTheOthersTrackAsItWas) {
  const std::vector<SE3d> cameras = Orbit(3);
  // The same views of target1, which lies 0.3 m along x.
  const SE3d toTarget1(Eigen::Quaterniond::Identity(), Eigen::Vector3d(-0.3, 0.0, 0.0));
  const auto view1 = [&](std::size_t i) {
    return TrackingScene::Pyramid(sScene->render(cameras[i] * toTarget1, 10 + i));
  };
  mTracker->setTargetPose("target1", Frame(0), sScene->targetPose(cameras[0] * toTarget1, 1));
  mTracker->track(*view1(0), Frame(0), {"target1"});
  const auto* other = mTracker->runtimeData("target1");
  ASSERT_TRUE(other->mStatistics.mLevelSucceeded[0]);
  const SE3d pose = other->mPose;

  mTracker->setTargetPose("target0", Frame(1), sScene->targetPose(cameras[1], 0));
  const auto* alone = mTracker->runtimeData("target0");
  for (std::size_t i = 1; i <= 2; ++i) {
    const auto pyramid = TrackingScene::Pyramid(sScene->render(cameras[i], i));
    const auto id = static_cast<OKAVision::int64>(i);
    ASSERT_TRUE(mTracker->trackOne(*pyramid, Frame(id), "target0")) << i;
    EXPECT_EQ(alone->mLastFrame, Frame(id));
    EXPECT_LT(sScene->cornerError(alone->mPose, sScene->targetPose(cameras[i], 0)), 2.0);
    EXPECT_EQ(alone->mFrameMotion.has_value(), i == 2);
  }
  EXPECT_TRUE(other->mStatistics.mLevelSucceeded[0]);
  EXPECT_EQ(other->mLastFrame, Frame(0));
  EXPECT_TRUE(other->mPose.mTranslation.isApprox(pose.mTranslation));

  mTracker->track(*view1(1), Frame(1), {"target1"});
  EXPECT_TRUE(other->mStatistics.mLevelSucceeded[0]);
  EXPECT_TRUE(other->mFrameMotion.has_value());
  EXPECT_FALSE(mTracker->trackOne(*view1(1), Frame(2), "unknown"));
}

// A pose that puts the target behind the camera (or in its centre plane) projects nothing and
// never divides by zero; a mirrored view is rejected by the warp's sign.
TEST_F(ImageTargetTrackerImplTest, PosesBehindTheCameraAndMirroredViewsFindNothing) {
  const std::vector<SE3d> cameras = Orbit(1);
  const auto pyramid = TrackingScene::Pyramid(sScene->render(cameras[0], 0));
  struct Case {
    const char* label;
    SE3d pose;
    std::size_t counter;  // expected non-zero counter on level 2
  };
  const SE3d truth = sScene->targetPose(cameras[0], 0);
  const SE3d behind(truth.mRotation, Eigen::Vector3d(0.0, 0.0, -0.4));
  const SE3d inPlane(Eigen::Quaterniond::Identity(), Eigen::Vector3d::Zero());
  const SE3d mirrored(
      Eigen::Quaterniond(Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitY())) * truth.mRotation,
      truth.mTranslation);
  for (const Case& c :
       {Case{"behind", behind, 3}, Case{"in plane", inPlane, 3}, Case{"mirrored", mirrored, 0}}) {
    SCOPED_TRACE(c.label);
    mTracker->setTargetPose("target0", Frame(0), c.pose);
    auto& data = const_cast<ImageTargetTrackerImpl::Runtime&>(*mTracker->runtimeData("target0"));
    data.prepare(2);
    SE3d pose = c.pose;
    EXPECT_FALSE(mTracker->trackLevel(data, 2, pyramid->getImage(2), pose));
    EXPECT_GT(data.mStatistics.mCounters[2][c.counter], 0u);
    EXPECT_EQ(data.mStatistics.mNumInliers[2], 0u);
  }
}

// The local warps of the target's own points (whose plane steps the tracker keeps per target)
// equal those of copies of the points (stepped through the template camera on every call), bit
// for bit, on every level and for both targets.
TEST_F(ImageTargetTrackerImplTest, KeptPlaneStepsGiveTheSameWarpsAsComputedOnes) {
  const SE3d camera = Orbit(1)[0];
  std::size_t compared = 0;
  for (int t = 0; t < sScene->count(); ++t) {
    const auto& target = *sScene->target(t);
    const SE3d pose = sScene->targetPose(camera, t);
    for (const auto& entry : target.mTrackingPoints) {
      const RIRERI::TrackingPoint& point = entry.second;
      const RIRERI::TrackingPoint copy = point;
      for (std::size_t level = 0; level < 3; ++level) {
        Eigen::Vector2d projected;
        const Eigen::Vector3d onPlane(point.mObjPos.x(), point.mObjPos.y(), 0.0);
        if (!mTracker->levelCamera(level).project(pose.transform(onPlane), projected)) continue;
        Eigen::Matrix2d kept;
        Eigen::Matrix2d computed;
        double keptRatio = 0.0;
        double computedRatio = 0.0;
        const bool keptOk =
            mTracker->computeAffineWarp(target, level, point, projected, pose, kept, keptRatio);
        const bool computedOk = mTracker->computeAffineWarp(target, level, copy, projected, pose,
                                                            computed, computedRatio);
        ASSERT_EQ(keptOk, computedOk);
        if (!keptOk) continue;
        ASSERT_EQ(keptRatio, computedRatio);
        ASSERT_TRUE(kept == computed) << "point " << point.mID.mID << " level " << level;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 1000u);
}

TEST_F(ImageTargetTrackerImplTest, PendingRecordsReplaceTheNextTargetsRecordsOnce) {
  const std::vector<SE3d> cameras = Orbit(1);
  const auto* data = mTracker->runtimeData("target0");
  const OKAVision::uint64 id = data->trackableIds().front();
  RIRERI::KeypointTrackRecord marked;
  marked.mState.fill(RIRERI::KeypointTrackRecord::kInlier);
  marked.mState[0] = RIRERI::KeypointTrackRecord::kNotTried;  // kept by prepare
  mTracker->setPendingRecords({{id, marked}});
  // Track at a pose that finds nothing, so the records keep what prepare left.
  mTracker->setTargetPose("target0", Frame(0), SE3d());
  const auto pyramid = TrackingScene::Pyramid(sScene->render(cameras[0], 0));
  mTracker->track(*pyramid, Frame(0), {"target0"});
  EXPECT_EQ(data->mRecords.at(id).mState[3], RIRERI::KeypointTrackRecord::kInlier);
  EXPECT_EQ(data->candidates(2).front(), id);  // inlier of level 2 leads that list
  mTracker->track(*pyramid, Frame(1), {"target0"});
  EXPECT_EQ(data->mRecords.at(id).mState[3], RIRERI::KeypointTrackRecord::kInlier);
}

TEST_F(ImageTargetTrackerImplTest, NullCameraAndNullTargetAreHarmless) {
  ImageTargetTrackerImpl tracker(nullptr);
  tracker.addTarget(nullptr);
  tracker.addTarget(sScene->target(0));
  tracker.initialize(0.5);
  tracker.setTargetPose("target0", Frame(0), sScene->targetPose(Orbit(1)[0], 0));
  const auto pyramid = TrackingScene::Pyramid(sScene->render(Orbit(1)[0], 0));
  tracker.track(*pyramid, Frame(0), {"target0"});
  EXPECT_FALSE(tracker.runtimeData("target0")->mStatistics.mLevelSucceeded[0]);
  // An empty pyramid loses the target too.
  OKAVision::GrayImagePyramid empty(5, 0.5);
  mTracker->setTargetPose("target0", Frame(0), sScene->targetPose(Orbit(1)[0], 0));
  mTracker->track(empty, Frame(0), {"target0"});
  EXPECT_FALSE(mTracker->runtimeData("target0")->mStatistics.mLevelSucceeded[0]);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
