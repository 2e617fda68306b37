// A map target loaded by a fresh framework is found again from views of the desk beside the
// image target, with the target out of view: frames fed as a camera delivers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "support/MapTargetRun.h"
#include "support/MapTargetScene.h"
#include "support/TestPaths.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

constexpr int kFramesToFind = 30;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kStarts = 2;
// Frames there take several times a camera's period: the relocaliser's thread keeps up.
constexpr bool kFramesChecked = false;
#else
constexpr int kStarts = 10;
constexpr bool kFramesChecked = true;
#endif

// What one start off the image target gave.
struct StartOutcome {
  int firstFound = -1;  // first frame with the map reported, -1 when none
  MapPathOutcome path;
};

// Loads the map target `name` from `data` in a fresh framework and feeds `path` at 30 frames
// per second.
StartOutcome StartOffTarget(const MapTargetScene& scene, const fs::path& data,
                            const std::string& name, const std::vector<SE3d>& path,
                            std::uint32_t firstIndex) {
  StartOutcome outcome;
  TALVIQ::TrackingFramework framework;
  EXPECT_TRUE(framework.setCameraCalibration(scene.calibration()));
  EXPECT_TRUE(framework.setTargetDataPath(data.string()));
  EXPECT_TRUE(framework.setTargetNames({name}));
  EXPECT_TRUE(framework.initialize());
  auto due = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < path.size(); ++i) {
    const std::vector<SE3d> one{path[i]};
    std::this_thread::sleep_until(due);
    due = std::chrono::steady_clock::now() + std::chrono::microseconds(33333);
    const MapPathOutcome step =
        TrackMapPath(framework, scene, name, one, firstIndex + static_cast<std::uint32_t>(i));
    outcome.path.tracked += step.tracked;
    outcome.path.accurate += step.accurate;
    outcome.path.outOfView += step.outOfView;
    outcome.path.wrong += step.wrong;
    outcome.path.worstCentre = std::max(outcome.path.worstCentre, step.worstCentre);
    outcome.path.worstDegrees = std::max(outcome.path.worstDegrees, step.worstDegrees);
    outcome.path.states += step.states;
    if (step.tracked > 0 && outcome.firstFound < 0) outcome.firstFound = static_cast<int>(i);
  }
  return outcome;
}

// What the starts off the image target gave together.
struct StartsOutcome {
  int found = 0;  // starts in which the map was reported within kFramesToFind frames
  int tracked = 0;
  int accurate = 0;
  int wrong = 0;
  double worstCentre = 0.0;
  double worstDegrees = 0.0;
};

// kStarts starts, each in a fresh framework that loads the map target `name` from `data`, each
// along its own stretch of the wander over the desk's right-hand side, where the image target is
// out of view.
StartsOutcome StartOffTargetRepeatedly(const MapTargetScene& scene, const fs::path& data,
                                       const std::string& name) {
  const std::vector<SE3d> wander = MapTargetScene::OffTargetPath(400);
  StartsOutcome all;
  for (int start = 0; start < kStarts; ++start) {
    const std::size_t first = 90 + static_cast<std::size_t>(start) * 30;
    const std::vector<SE3d> path(wander.begin() + first, wander.begin() + first + kFramesToFind);
    for (const SE3d& pose : path) EXPECT_FALSE(scene.imageTargetInView(pose));
    const StartOutcome outcome =
        StartOffTarget(scene, data, name, path, 700 + 40 * static_cast<std::uint32_t>(start));
    std::printf("start %d: %s found in frame %d; worst %.2f %% of depth, %.2f deg\n", start,
                outcome.path.states.c_str(), outcome.firstFound,
                100.0 * outcome.path.worstCentre, outcome.path.worstDegrees);
    all.found += outcome.firstFound >= 0 ? 1 : 0;
    all.tracked += outcome.path.tracked;
    all.accurate += outcome.path.accurate;
    all.wrong += outcome.path.wrong;
    all.worstCentre = std::max(all.worstCentre, outcome.path.worstCentre);
    all.worstDegrees = std::max(all.worstDegrees, outcome.path.worstDegrees);
  }
  std::printf("found in %d of %d starts; %d frames tracked, %d accurate, %d wrong; worst %.2f %% "
              "of depth, %.2f deg\n",
              all.found, kStarts, all.tracked, all.accurate, all.wrong, 100.0 * all.worstCentre,
              all.worstDegrees);
  return all;
}

class MapTargetRelocalisationTest : public ::testing::Test {
 protected:
  void SetUp() override { mData = MakeTempDir("map_target_relocalisation"); }
  void TearDown() override { fs::remove_all(mData); }
  fs::path mData;
};

// The test kit's map: keyframes along a sweep from the image target to the desk's right-hand
// side, as a recording that turns away from the target makes them.
TEST_F(MapTargetRelocalisationTest, ASavedMapIsFoundFromViewsBesideTheImageTarget) {
  const MapTargetScene scene;
  ASSERT_TRUE(scene.writeMapTarget(mData, "desk_map", 1));
  const StartsOutcome outcome = StartOffTargetRepeatedly(scene, mData, "desk_map");
  EXPECT_EQ(outcome.wrong, 0);
  EXPECT_EQ(outcome.accurate, outcome.tracked) << "within 2 % of depth and 1 degree";
  if (kFramesChecked) {
    EXPECT_GE(outcome.found, 0.9 * kStarts);
  }
}

// A map recorded along a path that turns away from the image target, frames fed at 30 per
// second: the relocaliser finds it from the desk beside the target as it finds the test kit's.
TEST_F(MapTargetRelocalisationTest, ARecordedMapIsFoundFromViewsBesideTheImageTarget) {
  const MapTargetScene scene(3, 0);
  const fs::path output = mData / "recorded";
  fs::create_directories(output);
  ASSERT_TRUE(scene.writeImageTarget(mData, "desk_target"));
  const MapRecording recorded =
      RecordMapTarget(scene, mData, output, MapTargetScene::TurnAwayRecordingPath(150));
  std::printf("recording: %s; worst pose %.2f %% of depth\n", recorded.states.c_str(),
              100.0 * recorded.worstCentre);
  ASSERT_TRUE(recorded.started);
  ASSERT_TRUE(recorded.saved);
  const StartsOutcome outcome = StartOffTargetRepeatedly(scene, output, "desk_rec");
  // Sanitizer builds' mappers lag far behind the camera and their maps are not judged.
  if (kFramesChecked) {
    EXPECT_EQ(outcome.wrong, 0);
    // When the mapper's thread shares its core it lags behind the camera and the recording
    // drifts further: the bound leaves room for that, below where a map is plainly wrong.
    EXPECT_LT(recorded.worstCentre, 0.04);
    // Poses found in the map are as accurate as the map: within 2 % of depth and 1 degree, or
    // within the recording's own error where that is larger.
    const double mapError = std::max(0.02, recorded.worstCentre);
    EXPECT_LT(outcome.worstCentre, mapError);
    EXPECT_LT(outcome.worstDegrees, 50.0 * mapError);
    EXPECT_GE(outcome.found, 0.9 * kStarts);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
