// A reloaded map followed while the camera swings quickly over the desk: image motion of up to
// 30 pixels per frame at 640 x 480 with the motion blur of a half-open shutter, frames fed as a
// camera delivers them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "support/MapTargetRun.h"
#include "support/MapTargetScene.h"
#include "support/TestPaths.h"
#include "support/Trajectory.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kFrames = 30;
constexpr bool kSharesChecked = false;  // a lost frame is found again only after many frames
#else
constexpr int kFrames = 90;
constexpr bool kSharesChecked = true;
#endif

// A swing of 0.2 m from side to side over the mapped part of the desk, starting at rest at one
// end, at most `pixelsPerFrame` of image motion per frame (at the desk's depth, fx 600).
std::vector<SE3d> SwingPath(double pixelsPerFrame) {
  constexpr double kAmplitude = 0.1;
  const double metresPerFrame =
      pixelsPerFrame * MapTargetScene::kSceneDepth / MapTargetScene::kFocalLength;
  const double omega = metresPerFrame / kAmplitude;
  std::vector<SE3d> path;
  for (int i = 0; i < kFrames; ++i) {
    const double x = 0.17 - kAmplitude * std::cos(omega * i);
    const double y = 0.01 * std::cos(0.3 * omega * i);
    path.push_back(LookAt(Eigen::Vector3d(x + 0.02, y - 0.01, -MapTargetScene::kSceneDepth),
                          Eigen::Vector3d(x, y, 0.0)));
  }
  return path;
}

class MapTargetFastMotionTest : public ::testing::TestWithParam<double> {
 protected:
  static void SetUpTestSuite() { sScene = std::make_unique<MapTargetScene>(); }
  static void TearDownTestSuite() { sScene.reset(); }
  void SetUp() override { mData = MakeTempDir("map_target_fast_motion"); }
  void TearDown() override { fs::remove_all(mData); }
  static std::unique_ptr<MapTargetScene> sScene;
  fs::path mData;
};

std::unique_ptr<MapTargetScene> MapTargetFastMotionTest::sScene;

TEST_P(MapTargetFastMotionTest, AQuickSwingWithMotionBlurIsFollowed) {
  const double speed = GetParam();
  const MapTargetScene& scene = *sScene;
  ASSERT_TRUE(scene.writeMapTarget(mData, "desk_map", 1));
  const std::vector<SE3d> path = SwingPath(speed);
  TALVIQ::TrackingFramework framework;
  ASSERT_TRUE(framework.setCameraCalibration(scene.calibration()));
  ASSERT_TRUE(framework.setTargetDataPath(mData.string()));
  ASSERT_TRUE(framework.setTargetNames({"desk_map"}));
  ASSERT_TRUE(framework.initialize());
  ASSERT_GT(HoldUntilMapFound(framework, scene, "desk_map", path.front()), 0);
  MapPathOutcome outcome;
  auto due = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < path.size(); ++i) {
    const TALVIQ::Image<3> frame = scene.renderMovingRGB(
        path[i], path[i == 0 ? 0 : i - 1], 900 + static_cast<std::uint32_t>(i));
    std::this_thread::sleep_until(due);
    due = std::chrono::steady_clock::now() + std::chrono::microseconds(33333);
    ASSERT_TRUE(framework.process(frame));
    const auto results = framework.getTrackingResult();
    const auto found = results.find("desk_map");
    const bool tracked = found != results.end() && found->second.trackingState == 1;
    outcome.states += tracked ? '+' : '.';
    if (!tracked) continue;
    ++outcome.tracked;
    const SE3d pose = PoseFromInterface(found->second);
    const double centre = CameraCentreDistance(pose, path[i]) / MapTargetScene::kSceneDepth;
    const double degrees = RotationDistanceDegrees(pose, path[i]);
    outcome.accurate += centre < 0.02 && degrees < 1.0 ? 1 : 0;
    outcome.wrong += centre > 0.05 || degrees > 3.0 ? 1 : 0;
  }
  std::printf("%.0f px per frame: %s\ntracked %d of %zu, accurate %d, wrong %d\n", speed,
              outcome.states.c_str(), outcome.tracked, path.size(), outcome.accurate,
              outcome.wrong);
  EXPECT_EQ(outcome.wrong, 0);
  EXPECT_EQ(outcome.accurate, outcome.tracked) << "within 2 % of depth and 1 degree";
  if (kSharesChecked) {
    EXPECT_GE(outcome.tracked, 0.9 * kFrames);
  }
}

INSTANTIATE_TEST_SUITE_P(Speeds, MapTargetFastMotionTest, ::testing::Values(20.0, 30.0),
                         [](const auto& info) {
                           return std::to_string(static_cast<int>(info.param)) + "PixelsPerFrame";
                         });

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
