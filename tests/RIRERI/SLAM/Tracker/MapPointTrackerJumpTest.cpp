#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "RIRERI/SLAM/Tracker/MapPointTracker.h"
#include "support/MapTargetScene.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::SE3d;

// A copy of `source` with every point and keyframe moved by `motion` (world to world), as a
// map the mapper has shifted under the tracker: it fits the frames as well as before, so the
// tracker converges with many inliers to a camera pose moved by `motion` too.
std::shared_ptr<Map> MovedCopy(const Map& source, const SE3d& motion) {
  auto map = std::make_shared<Map>(source.key(), source.mName);
  *map = source;
  for (auto& [id, point] : map->mMapPoints) point.mPos = motion.transform(point.mPos);
  const SE3d inverse = motion.inverse();
  for (auto& [id, keyframe] : map->mKeyframes) keyframe.setPose(keyframe.mPoseWorldToCamera * inverse);
  return map;
}

// The map is tracked along the sweep for four frames; then it jumps under the tracker. The
// tracker converges with many inliers to the pose the moved map implies. A shift within the
// motion bound is reported; a larger one is not reported in that frame, but when the next frame
// confirms it (the map stays moved) the next pose is reported.
TEST(MapPointTrackerJumpTest, APoseThatJumpsFromTheCameraMotionIsNotReportedAsTracked) {
  const okaapi_test::MapTargetScene scene;
  ASSERT_NE(scene.map(), nullptr);
  auto camera = std::make_shared<OKAVision::CameraD>(scene.camera());
  const std::vector<SE3d> path = okaapi_test::MapTargetScene::SweepPath(24);
  const double depth = okaapi_test::MapTargetScene::kSceneDepth;
  std::vector<std::shared_ptr<const OKAVision::GrayImagePyramid>> frames;
  for (int i = 0; i <= 5; ++i) {
    frames.push_back(okaapi_test::MakeFramePyramid(
        scene.renderGray(path[static_cast<std::size_t>(i)], static_cast<std::uint32_t>(i))));
  }
  struct Case {
    const char* what;
    Eigen::Vector3d shift;  // fraction of the scene depth
    double degrees;         // roll about the optical axis of frame 4
    bool reported;
  };
  const Case cases[] = {
      {"unchanged", {0, 0, 0}, 0.0, true},
      {"1 % sideways", {0.01, 0, 0}, 0.0, true},
      {"5 % along and across", {-0.03, 0.04, 0}, 0.0, true},
      {"7 % along and towards", {-0.02, 0.0, 0.067}, 0.0, false},
      {"8 % towards the desk", {0, 0, 0.08}, 0.0, false},
      {"6.5 % back and across", {0.0, 0.03, -0.058}, 0.0, false},
      {"rolled 5 degrees", {0, 0, 0}, 5.0, false},
  };
  GuardedMaps guardedMaps;
  for (const Case& c : cases) {
    MapPointTracker tracker(camera, &guardedMaps);
    ASSERT_TRUE(tracker.initialize(0.5, 4));
    tracker.addMap(scene.map());
    tracker.setStartPose("map", ElementID::Frame(0), path[0]);
    for (int i = 0; i < 4; ++i) {
      tracker.track({"map"}, ElementID::Frame(i), frames[static_cast<std::size_t>(i)]);
      ASSERT_TRUE(tracker.results().at("map").mSuccess) << c.what << ", frame " << i;
    }
    // Rolling the world about the optical axis of frame 4 rolls the tracked camera by as much.
    const Eigen::Vector3d centre = path[4].inverse().mTranslation;
    const Eigen::Vector3d axis = path[4].inverse().mRotation * Eigen::Vector3d::UnitZ();
    const Eigen::Quaterniond turn(Eigen::AngleAxisd(c.degrees * M_PI / 180.0, axis));
    const SE3d motion = SE3d(Eigen::Quaterniond::Identity(), centre + depth * c.shift) *
                        SE3d(turn, Eigen::Vector3d::Zero()) *
                        SE3d(Eigen::Quaterniond::Identity(), -centre);
    tracker.addMap(MovedCopy(*scene.map(), motion));
    tracker.track({"map"}, ElementID::Frame(4), frames[4]);
    const TrackResult& result = tracker.results().at("map");
    const SE3d expected = path[4] * motion.inverse();
    const PoseJump off = measurePoseJump(expected, result.mPose, depth);
    const PoseJump fromTruth = measurePoseJump(path[4], result.mPose, depth);
    std::printf("%-22s success %d, %llu of %zu inliers, %.2f %% / %.2f deg from the moved map's "
                "pose, %.2f %% / %.2f deg from the camera\n",
                c.what, static_cast<int>(result.mSuccess),
                static_cast<unsigned long long>(result.mInlierCount),
                result.mCorrespondences.size(), 100.0 * off.depthFraction, off.degrees,
                100.0 * fromTruth.depthFraction, fromTruth.degrees);
    // The moved map is tracked: the optimiser found the pose the moved map implies.
    EXPECT_LT(off.depthFraction, 0.005) << c.what;
    EXPECT_GT(result.mInlierCount, 100u) << c.what;
    EXPECT_EQ(result.mSuccess, c.reported) << c.what;
    if (!c.reported) {
      EXPECT_TRUE(tracker.inlierIDs().empty()) << c.what;
      EXPECT_EQ(tracker.states().at("map").mLastTrackedFrame, ElementID::Frame(3)) << c.what;
    }
    // The next frame starts from the pose found and confirms it.
    tracker.track({"map"}, ElementID::Frame(5), frames[5]);
    const TrackResult& next = tracker.results().at("map");
    EXPECT_TRUE(next.mSuccess) << c.what;
    EXPECT_LT(measurePoseJump(path[5] * motion.inverse(), next.mPose, depth).depthFraction, 0.005)
        << c.what;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
