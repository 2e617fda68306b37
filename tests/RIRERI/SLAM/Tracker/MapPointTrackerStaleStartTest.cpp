#include <gtest/gtest.h>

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

// Start poses that are the true poses of earlier frames (as a relocalisation that took a few
// frames gives them), at 640 x 480 with about 7 mm of camera motion per frame: near ones track,
// far ones must fail rather than report a pose a decimetre off.
TEST(MapPointTrackerStaleStartTest, StaleStartPosesTrackOrFailButNeverReportAWrongPose) {
  const okaapi_test::MapTargetScene scene;
  ASSERT_NE(scene.map(), nullptr);
  auto camera = std::make_shared<OKAVision::CameraD>(scene.camera());
  const std::vector<SE3d> path = okaapi_test::MapTargetScene::SweepPath(24);
  struct Case {
    int from;
    int to;
    bool tracks;  // the start is near enough to be tracked
  };
  // Before the inlier-fraction test, (0, 3), (0, 4), (1, 4), (1, 5) and (0, 7) reported success
  // 0.12 to 0.28 m off with 35 to 124 inliers.
  const Case cases[] = {{0, 1, true},  {1, 3, true},  {2, 5, true},  {0, 3, false},
                        {0, 4, false}, {1, 4, false}, {1, 5, false}, {0, 7, false}};
  GuardedMaps guardedMaps;
  for (const Case& c : cases) {
    MapPointTracker tracker(camera, &guardedMaps);
    ASSERT_TRUE(tracker.initialize(0.5, 4));
    tracker.addMap(scene.map());
    tracker.setStartPose("map", ElementID::Frame(c.from), path[static_cast<std::size_t>(c.from)]);
    tracker.track({"map"}, ElementID::Frame(c.to),
                  okaapi_test::MakeFramePyramid(scene.renderGray(
                      path[static_cast<std::size_t>(c.to)], static_cast<std::uint32_t>(c.to))));
    const TrackResult& result = tracker.results().at("map");
    const double error = (result.mPose.inverse().mTranslation -
                          path[static_cast<std::size_t>(c.to)].inverse().mTranslation)
                             .norm();
    std::printf("frame %d from the pose of frame %d: success %d, %llu of %zu inliers, %.1f mm off\n",
                c.to, c.from, static_cast<int>(result.mSuccess),
                static_cast<unsigned long long>(result.mInlierCount), result.mCorrespondences.size(),
                1000.0 * error);
    if (result.mSuccess) {
      EXPECT_LT(error, 0.005) << "a wrong pose reported as tracked, " << c.from << " -> " << c.to;
    }
    if (c.tracks) {
      EXPECT_TRUE(result.mSuccess) << c.from << " -> " << c.to;
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
