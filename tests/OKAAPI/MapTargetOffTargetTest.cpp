// A map recorded from the image target along a path that turns away from it is saved, loaded
// by a fresh framework and tracked over the desk beside the target, with the target out of view
// for a hundred frames and more.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/TrackingFramework.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "support/LogCapture.h"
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

// What a recording reported.
struct Recording {
  std::string states;  // the map per frame, as MapPathOutcome::states
  int firstTarget = -1;  // first frame with the image target reported
  int firstMap = -1;     // first frame with the map reported
  int bothReported = 0;  // frames with the image target and the map reported
  double worstCentre = 0.0;  // worst reported map pose, centre error as a share of the depth
  std::vector<std::string> saveLog;  // payloads of the lines logged by the save
};

// Records the map "desk_rec" from the image target "desk_target" along `recording` and saves it
// into `output`.
Recording RecordAndSave(const MapTargetScene& scene, const fs::path& data,
                          const fs::path& output, const std::vector<SE3d>& recording) {
  TALVIQ::TrackingFramework framework;
  EXPECT_TRUE(framework.setCameraCalibration(scene.calibration()));
  EXPECT_TRUE(framework.setTargetDataPath(data.string()));
  EXPECT_TRUE(framework.setTargetNames({"desk_target"}));
  EXPECT_TRUE(framework.enableMapTargetGeneration(true, "desk_rec", output.string()));
  EXPECT_TRUE(framework.initialize());
  // The detector inline, so that the image target is found in the first frames whatever the
  // machine's speed.
  TALVIQ::InterfaceContext& context = TALVIQ::InterfaceContext::instance();
  context.config.mDetectThreadedMode.value = false;
  EXPECT_TRUE(context.framework->initialize());
  Recording outcome;
  // Frames come as a camera delivers them, 30 per second (or slower, when rendering takes
  // longer): the mapper's thread gets the time it has with a live camera.
  auto due = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < recording.size(); ++i) {
    const TALVIQ::Image<3> frame = scene.renderRGB(recording[i], static_cast<std::uint32_t>(i));
    std::this_thread::sleep_until(due);
    due = std::chrono::steady_clock::now() + std::chrono::microseconds(33333);
    if (!framework.process(frame)) break;
    const auto results = framework.getTrackingResult();
    const auto reported = [&results](const char* name) {
      const auto found = results.find(name);
      return found != results.end() && found->second.trackingState == 1;
    };
    const bool map = reported("desk_rec");
    if (map) {
      const SE3d pose = PoseFromInterface(results.at("desk_rec"));
      outcome.worstCentre = std::max(outcome.worstCentre, CameraCentreDistance(pose, recording[i]) /
                                                              MapTargetScene::kSceneDepth);
    }
    const bool target = reported("desk_target");
    const bool inView = scene.imageTargetInView(recording[i]);
    outcome.states += map ? (inView ? '+' : 'o') : (inView ? '.' : '_');
    if (target && outcome.firstTarget < 0) outcome.firstTarget = static_cast<int>(i);
    if (map && outcome.firstMap < 0) outcome.firstMap = static_cast<int>(i);
    outcome.bothReported += map && target ? 1 : 0;
  }
  WaitForQuietMap(framework);
  const LogCapture log;
  EXPECT_TRUE(framework.saveMapTarget());
  outcome.saveLog = log.payloads();
  return outcome;
}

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
  const Recording recorded = RecordAndSave(scene, mData, output, recording);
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
    EXPECT_TRUE(recorded.saveLog.empty()) << "a map of many keyframes is saved without a warning";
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
  // The reloaded map is followed off the target. How close its poses come to the truth rests on
  // the recording: most recordings give 0.5-1.5 % of depth, but now and then the recording
  // runs onto points triangulated with little parallax as the target leaves the view, and the
  // map's far part is then a few per cent off (seen in one to three runs in six); the accuracy
  // of tracking itself is checked on the test kit's own maps (MapTargetEndToEndTest).
  if (kSharesChecked) {
    EXPECT_GE(outcome.outOfView, 100);
    EXPECT_GE(outcome.trackedOutOfView, 0.9 * outcome.outOfView);
  }
}

TEST_F(MapTargetOffTargetTest, SavingAMapOfASingleKeyframeWarns) {
  const MapTargetScene scene(3, 0);
  const fs::path output = mData / "recorded";
  fs::create_directories(output);
  ASSERT_TRUE(scene.writeImageTarget(mData, "desk_target"));
  // The camera holds still in front of the image target: the map keeps its first keyframe.
  const std::vector<SE3d> still(3, MapTargetScene::TurnAwayRecordingPath(10).front());
  const Recording recorded = RecordAndSave(scene, mData, output, still);
  ASSERT_EQ(recorded.saveLog.size(), 1u);
  EXPECT_EQ(recorded.saveLog.front().rfind("[W25002] [Map target \"desk_rec\" is saved with a single keyframe", 0), 0u)
      << recorded.saveLog.front();
}

INSTANTIATE_TEST_SUITE_P(Lenses, MapTargetOffTargetTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
