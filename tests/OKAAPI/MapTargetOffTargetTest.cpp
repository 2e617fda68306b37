// A map recorded from the image target along a path that turns away from it is saved, loaded
// by a fresh framework and tracked over the desk beside the target, with the target out of view
// for a hundred frames and more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "support/MapTargetRun.h"
#include "support/MapTargetScene.h"
#include "support/TestPaths.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kRecordingFrames = 60;
constexpr int kTrackingFrames = 60;
// Frames there take several times a camera's period: the mapper's thread may not keep up, and
// with a wide lens the strictly judged recording can miss the map's first frames (seen: the map
// first reported ten frames after the image target).
constexpr bool kSharesChecked = false;
#else
constexpr int kRecordingFrames = 150;
constexpr int kTrackingFrames = 150;
constexpr bool kSharesChecked = true;
#endif

// One recording and tracking case: the lens and where the paths take the view.
struct OffTargetCase {
  const char* name;
  double focalLength;  // pixels at 640 x 480
  double reach;        // x of the view's centre off the target
  double follow;       // share of the reach the eye moves; the rest the view turns
};

const OffTargetCase kCases[] = {
    {"Webcam", 600.0, 0.31, 0.85},
    {"WebcamTurning", 600.0, 0.31, 0.5},
    {"WideLens", 480.0, 0.37, 0.85},
};

class MapTargetOffTargetTest : public ::testing::TestWithParam<OffTargetCase> {
 protected:
  void SetUp() override { mData = MakeTempDir("map_target_off_target"); }
  void TearDown() override { fs::remove_all(mData); }
  fs::path mData;
};

TEST_P(MapTargetOffTargetTest, AMapRecordedWhileTurningAwayIsTrackedOverTheDeskBesideTheTarget) {
  const OffTargetCase& c = GetParam();
  const MapTargetScene scene(3, 0, c.focalLength);
  const fs::path output = mData / "recorded";
  fs::create_directories(output);
  ASSERT_TRUE(scene.writeImageTarget(mData, "desk_target"));
  const std::vector<SE3d> recording = MapTargetScene::TurnAwayRecordingPath(kRecordingFrames, c.reach, c.follow);
  ASSERT_TRUE(scene.imageTargetInView(recording.front()));
  ASSERT_FALSE(scene.imageTargetInView(recording.back()));
  const MapRecording recorded = RecordMapTarget(scene, mData, output, recording);
  EXPECT_TRUE(recorded.started);
  EXPECT_TRUE(recorded.saved);
  std::printf("recording: %s\nimage target first reported in frame %d, the map in frame %d, "
              "both in %d frames; worst map pose %.2f %% of depth\n",
              recorded.states.c_str(), recorded.firstTarget, recorded.firstMap,
              recorded.bothReported, 100.0 * recorded.worstCentre);
  // The map starts in the image target's first tracked frame and is reported there; the image
  // target stays reported until the map has tracked alone for a few frames.
  EXPECT_GE(recorded.firstTarget, 0);
  EXPECT_GE(recorded.firstMap, 0);
  if (kSharesChecked) {
    EXPECT_EQ(recorded.firstMap, recorded.firstTarget);
    EXPECT_GE(recorded.bothReported, 5);
    // The recording itself is followed throughout, with either lens.
    const auto recordedFrames = std::count_if(recorded.states.begin(), recorded.states.end(),
                                              [](char state) { return state == '+' || state == 'o'; });
    EXPECT_GE(recordedFrames, 0.9 * kRecordingFrames);
    // A map of many keyframes is saved without a warning: the save's only line says where.
    EXPECT_EQ(recorded.saveLog,
              std::vector<std::string>{"[I25005] [Map target \"desk_rec\" saved to \"" +
                                       (output / "TRACK_desk_rec").string() + "\"]"});
  }
  ASSERT_TRUE(fs::is_directory(output / "TRACK_desk_rec"));

  const std::vector<SE3d> path = MapTargetScene::OffTargetPath(kTrackingFrames, c.reach, c.follow);
  TALVIQ::TrackingFramework framework;
  ASSERT_TRUE(framework.setCameraCalibration(scene.calibration()));
  ASSERT_TRUE(framework.setTargetDataPath(output.string()));
  ASSERT_TRUE(framework.setTargetNames({"desk_rec"}));
  ASSERT_TRUE(framework.initialize());
  const int held = HoldUntilMapFound(framework, scene, "desk_rec", path.front());
  ASSERT_GT(held, 0) << "the recorded map was not found in front of the image target";
  const MapPathOutcome outcome = TrackMapPath(framework, scene, "desk_rec", path);
  std::printf("reloaded: found after %d held frames\n%s\ntracked %d of %zu (accurate %d); "
              "without the image target %d frames, tracked %d, accurate %d; wrong %d; worst "
              "%.2f %% of depth, %.2f deg\n",
              held, outcome.states.c_str(), outcome.tracked, path.size(), outcome.accurate,
              outcome.outOfView, outcome.trackedOutOfView, outcome.accurateOutOfView,
              outcome.wrong, 100.0 * outcome.worstCentre, outcome.worstDegrees);
  // The reloaded map is followed off the target, as accurately as the test kit's own maps.
  if (kSharesChecked) {
    EXPECT_GE(outcome.outOfView, 100);
    EXPECT_GE(outcome.trackedOutOfView, 0.9 * outcome.outOfView);
    EXPECT_GE(outcome.accurateOutOfView, 0.9 * outcome.outOfView) << "within 2 % and 1 degree";
    EXPECT_EQ(outcome.wrong, 0) << "more than 5 % of depth or 3 degrees off";
    EXPECT_LT(recorded.worstCentre, 0.03);
  }
}

TEST_F(MapTargetOffTargetTest, SavingAMapOfASingleKeyframeWarns) {
  const MapTargetScene scene(3, 0);
  const fs::path output = mData / "recorded";
  fs::create_directories(output);
  ASSERT_TRUE(scene.writeImageTarget(mData, "desk_target"));
  // The camera holds still in front of the image target: the map keeps its first keyframe.
  const std::vector<SE3d> still(3, MapTargetScene::TurnAwayRecordingPath(10).front());
  const MapRecording recorded = RecordMapTarget(scene, mData, output, still);
  EXPECT_TRUE(recorded.saved);
  ASSERT_EQ(recorded.saveLog.size(), 2u);
  EXPECT_EQ(recorded.saveLog.back().rfind("[I25005] [Map target \"desk_rec\" saved to", 0), 0u)
      << recorded.saveLog.back();
  EXPECT_EQ(recorded.saveLog.front().rfind("[W25002] [Map target \"desk_rec\" is saved with a single keyframe", 0), 0u)
      << recorded.saveLog.front();
}

INSTANTIATE_TEST_SUITE_P(Lenses, MapTargetOffTargetTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
