// Map targets end to end through the exported interface: a map recorded from the image target
// (or saved with the map-target writer) is loaded by a fresh framework, found again without any
// start pose and tracked along a path that leaves the image target's region.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/TrackingFramework.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "support/MapTargetRun.h"
#include "support/MapTargetScene.h"
#include "support/TestPaths.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

constexpr char kMapName[] = "desk_map";

// Sanitizer builds look for memory errors, not accuracy: a shorter sampling of the same path.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kFrames = 12;
constexpr int kRecordingFrames = 20;
// The mapper may not keep up there: only the recorded poses given are checked.
constexpr double kMinRecordedFraction = 0.0;
// The sweep's larger steps can lose the map, and the relocaliser's thread, slowed by the
// sanitizer, finds it again only after a time that depends on the machine: only the poses
// reported are checked.
constexpr bool kSweepShareChecked = false;
// The slowed mapper adjusts the map fewer times along the coarser path (seen: 2.9 % while
// recording, 17 of 19 reloaded poses within 2 % / 1 degree): a looser bound on the recorded map.
constexpr double kMaxRecordedCentreError = 0.05;
constexpr double kMinAccurateShare = 0.75;
#else
constexpr int kFrames = 40;
constexpr int kRecordingFrames = 60;
constexpr double kMinRecordedFraction = 0.9;  // of the frames from the map's start
constexpr bool kSweepShareChecked = true;
// Recording and tracking a recorded map: worst pose centre error as a share of the scene depth
// (measured about 1.2 % while recording and 1 % on the reloaded map), and the share of reloaded
// poses within 2 % of depth and 1 degree.
constexpr double kMaxRecordedCentreError = 0.03;
constexpr double kMinAccurateShare = 0.95;
#endif
// Tracking a reloaded map once it has been found (in any build: the tracker runs inline).
constexpr double kMinReloadedFraction = 0.9;

class MapTargetEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sScene = std::make_unique<MapTargetScene>(); }
  static void TearDownTestSuite() { sScene.reset(); }

  void SetUp() override {
    ASSERT_NE(sScene->map(), nullptr);
    mData = MakeTempDir("map_target_end_to_end");
  }

  static MapPathOutcome TrackPath(TALVIQ::TrackingFramework& framework, const std::string& name,
                                  const std::vector<SE3d>& path) {
    return TrackMapPath(framework, *sScene, name, path);
  }
  // The relocaliser's thread finds a map after a time that depends on the machine (far longer
  // under AddressSanitizer and when the cores are shared).
  static int HoldUntilFound(TALVIQ::TrackingFramework& framework, const std::string& name,
                            const SE3d& pose) {
    return HoldUntilMapFound(framework, *sScene, name, pose);
  }
  void TearDown() override { fs::remove_all(mData); }

  static std::unique_ptr<MapTargetScene> sScene;
  fs::path mData;
};

std::unique_ptr<MapTargetScene> MapTargetEndToEndTest::sScene;

TEST_F(MapTargetEndToEndTest, ASavedMapIsFoundAgainAndTrackedAlongAPathThatLeavesTheImageTarget) {
  ASSERT_TRUE(sScene->writeMapTarget(mData, kMapName, 17));
  const std::vector<SE3d> path = MapTargetScene::SweepPath(kFrames);
  ASSERT_TRUE(sScene->imageTargetInView(path.front()));
  ASSERT_FALSE(sScene->imageTargetInView(path.back()));

  TALVIQ::TrackingFramework framework;
  ASSERT_TRUE(framework.setCameraCalibration(sScene->calibration()));
  ASSERT_TRUE(framework.setTargetDataPath(mData.string()));
  ASSERT_TRUE(framework.setTargetNames({kMapName}));
  ASSERT_TRUE(framework.initialize());
  EXPECT_EQ(framework.getMapVersion(kMapName), 17u);
  // Every tenth map point (ids that are multiples of 10), in the interface's axes (y, z flipped).
  const std::vector<TALVIQ::Vec3<double>> points = framework.getMapPoints(kMapName);
  std::vector<Eigen::Vector3d> expected;
  for (const auto& [id, point] : sScene->map()->mMapPoints) {
    if (id.mID % 10 == 0) expected.emplace_back(point.mPos.x(), -point.mPos.y(), -point.mPos.z());
  }
  ASSERT_EQ(points.size(), expected.size());
  for (const TALVIQ::Vec3<double>& p : points) {
    bool present = false;
    for (const Eigen::Vector3d& e : expected) {
      present = present || (Eigen::Vector3d(p.x, p.y, p.z) - e).norm() < 1e-12;
    }
    EXPECT_TRUE(present) << p.x << " " << p.y << " " << p.z;
  }
  // Tracking mode never saves.
  EXPECT_FALSE(framework.saveMapTarget());

  // The relocaliser's thread finds the map after a time that depends on the machine, not on the
  // frames: the camera holds at the path's start until then, so the path checks tracking alone.
  const int heldFrames = HoldUntilFound(framework, kMapName, path.front());
  ASSERT_GT(heldFrames, 0) << "the saved map was not found at the path's start";
  const MapPathOutcome outcome = TrackPath(framework, kMapName, path);
  std::printf("found after %d held frames; %s\ntracked %d of %zu frames, accurate %d, %d frames "
              "without the image target of which %d tracked; worst %.2f %% of depth, %.2f deg\n",
              heldFrames, outcome.states.c_str(), outcome.tracked, path.size(), outcome.accurate,
              outcome.outOfView, outcome.trackedOutOfView, 100.0 * outcome.worstCentre,
              outcome.worstDegrees);
  EXPECT_EQ(outcome.accurate, outcome.tracked);
  EXPECT_GE(outcome.outOfView, kFrames / 8);
  if (kSweepShareChecked) {
    EXPECT_GE(outcome.tracked, static_cast<int>(0.9 * path.size()));
    EXPECT_EQ(outcome.trackedOutOfView, outcome.outOfView);
  }
  // The map is unchanged by tracking.
  EXPECT_EQ(framework.getMapVersion(kMapName), 17u);
  EXPECT_EQ(framework.getMapVersion("unknown"), 0u);
}

// Two maps of different desks loaded together: each is found and tracked over its own desk and
// the other is never reported there.
TEST_F(MapTargetEndToEndTest, TwoLoadedMapsAreEachTrackedOverTheirOwnDesk) {
  const MapTargetScene otherDesk(11);
  ASSERT_NE(otherDesk.map(), nullptr);
  ASSERT_TRUE(sScene->writeMapTarget(mData, "desk_a", 1));
  ASSERT_TRUE(otherDesk.writeMapTarget(mData, "desk_b", 1));
  TALVIQ::TrackingFramework framework;
  ASSERT_TRUE(framework.setCameraCalibration(sScene->calibration()));
  ASSERT_TRUE(framework.setTargetDataPath(mData.string()));
  ASSERT_TRUE(framework.setTargetNames({"desk_a", "desk_b"}));
  ASSERT_TRUE(framework.initialize());
  const std::vector<SE3d> path = MapTargetScene::SweepPath(kFrames);
  struct Desk {
    const MapTargetScene* scene;
    const char* name;
  };
  for (const Desk desk : {Desk{sScene.get(), "desk_a"}, Desk{&otherDesk, "desk_b"}}) {
    SCOPED_TRACE(desk.name);
    ASSERT_GT(HoldUntilMapFound(framework, *desk.scene, desk.name, path.front()), 0);
    const MapPathOutcome outcome = TrackMapPath(framework, *desk.scene, desk.name, path);
    std::printf("%s: %s, tracked %d of %zu, accurate %d, another map reported in %d frames\n",
                desk.name, outcome.states.c_str(), outcome.tracked, path.size(), outcome.accurate,
                outcome.othersReported);
    if (kSweepShareChecked) {
      EXPECT_GE(outcome.tracked, static_cast<int>(0.9 * path.size()));
    }
    EXPECT_EQ(outcome.accurate, outcome.tracked);
    EXPECT_EQ(outcome.othersReported, 0);
  }
}

TEST_F(MapTargetEndToEndTest, AMapRecordedFromTheImageTargetIsSavedReloadedAndTracked) {
  const fs::path output = mData / "recorded";
  fs::create_directories(output);
  ASSERT_TRUE(sScene->writeImageTarget(mData, "desk_target"));
  const std::vector<SE3d> recording = MapTargetScene::RecordingPath(kRecordingFrames);
  std::vector<std::uint64_t> versions;
  std::size_t pointCount = 0;
  int firstRecorded = -1;
  int lastRecorded = -1;
  double worstRecorded = 0.0;
  int recordedTracked = 0;
  {
    TALVIQ::TrackingFramework framework;
    ASSERT_TRUE(framework.setCameraCalibration(sScene->calibration()));
    ASSERT_TRUE(framework.setTargetDataPath(mData.string()));
    ASSERT_TRUE(framework.setTargetNames({"desk_target"}));
    ASSERT_TRUE(framework.enableMapTargetGeneration(true, "desk_rec", output.string()));
    ASSERT_TRUE(framework.initialize());
    // The detector inline, so that the image target is found in the first frames whatever the
    // machine's speed (the interface always runs it on its own thread).
    TALVIQ::InterfaceContext& context = TALVIQ::InterfaceContext::instance();
    context.config.mDetectThreadedMode.value = false;
    ASSERT_TRUE(context.framework->initialize());
    EXPECT_EQ(framework.getMapVersion(""), 0u) << "no map before the image target is tracked";
    EXPECT_FALSE(framework.saveMapTarget()) << "nothing to save before the first frame";
    std::string states;
    for (std::size_t i = 0; i < recording.size(); ++i) {
      ASSERT_TRUE(framework.process(sScene->renderRGB(recording[i], static_cast<std::uint32_t>(i))));
      const auto results = framework.getTrackingResult();
      const auto map = results.find("desk_rec");
      const bool tracked = map != results.end() && map->second.trackingState == 1;
      states += tracked ? '+' : '.';
      if (tracked) {
        EXPECT_EQ(map->second.targetType, 4);
        ++recordedTracked;
        if (firstRecorded < 0) firstRecorded = static_cast<int>(i);
        lastRecorded = static_cast<int>(i);
        const SE3d pose = PoseFromInterface(map->second);
        worstRecorded = std::max(worstRecorded, CameraCentreDistance(pose, recording[i]) /
                                                    MapTargetScene::kSceneDepth);
      }
      const std::uint64_t version = framework.getMapVersion("");
      if (versions.empty() || versions.back() != version) versions.push_back(version);
    }
    // The mapper works on its own thread and may still be adding the last frames' keyframes:
    // wait until the map has stopped changing before reading and saving it.
    {
      const std::uint64_t seen = WaitForQuietMap(framework);
      if (versions.back() != seen) versions.push_back(seen);
    }
    const std::vector<TALVIQ::Vec3<double>> points = framework.getMapPoints("");
    pointCount = points.size();
    std::printf("recording: %s\nmap versions:", states.c_str());
    for (std::uint64_t v : versions) std::printf(" %llu", static_cast<unsigned long long>(v));
    std::printf("; %zu map points listed (every tenth); worst recorded pose %.2f %% of depth\n",
                pointCount, 100.0 * worstRecorded);
    // The map starts as soon as the image target is tracked and its version rises with every
    // keyframe and adjustment.
    EXPECT_GE(firstRecorded, 0);
    EXPECT_LT(firstRecorded, 6);
    EXPECT_GE(versions.size(), 3u);
    for (std::size_t k = 1; k < versions.size(); ++k) EXPECT_GT(versions[k], versions[k - 1]);
    EXPECT_GT(pointCount, 10u);
    // The map grows with the view: the camera stays tracked, and accurately, as it leaves the
    // image target behind.
    if (firstRecorded >= 0) {
      EXPECT_GE(recordedTracked, kMinRecordedFraction * (kRecordingFrames - firstRecorded));
    }
    EXPECT_LT(worstRecorded, kMaxRecordedCentreError);
    ASSERT_TRUE(framework.saveMapTarget());
    // A mapper slowed by other work can still refine the map after a quiet second: a save that
    // finds a change is repeated once the map is quiet again, until a save finds nothing new.
    for (int again = 0; again < 10 && framework.saveMapTarget(); ++again) {
      WaitForQuietMap(framework);
    }
    EXPECT_FALSE(framework.saveMapTarget()) << "a second save without a change is refused";
    const std::uint64_t saved = framework.getMapVersion("");
    if (versions.back() != saved) versions.push_back(saved);
    pointCount = framework.getMapPoints("").size();
  }
  EXPECT_TRUE(fs::is_directory(output / "TRACK_desk_rec"));
  ASSERT_GT(lastRecorded, firstRecorded);

  // A fresh framework loads the recorded map, finds the camera again (held still at the path's
  // start until the relocaliser's thread has a pose, so that the check does not depend on the
  // machine's speed) and tracks it over the region the recording covered, without the image
  // target, as accurately as a ground-truth map.
  const std::vector<SE3d> replay(recording.begin(), recording.begin() + lastRecorded + 1);
  TALVIQ::TrackingFramework framework;
  ASSERT_TRUE(framework.setCameraCalibration(sScene->calibration()));
  ASSERT_TRUE(framework.setTargetDataPath(output.string()));
  ASSERT_TRUE(framework.setTargetNames({"desk_rec"}));
  ASSERT_TRUE(framework.initialize());
  EXPECT_EQ(framework.getMapVersion("desk_rec"), versions.back());
  EXPECT_EQ(framework.getMapPoints("desk_rec").size(), pointCount);
  const int heldFrames = HoldUntilFound(framework, "desk_rec", replay.front());
  ASSERT_GT(heldFrames, 0) << "the recorded map was not found at the recording's start";
  const MapPathOutcome outcome = TrackPath(framework, "desk_rec", replay);
  std::printf("reloaded: found after %d held frames; %s\ntracked %d of %zu, accurate %d; worst "
              "%.2f %% of depth, %.2f deg\n",
              heldFrames, outcome.states.c_str(), outcome.tracked, replay.size(), outcome.accurate,
              100.0 * outcome.worstCentre, outcome.worstDegrees);
  EXPECT_GE(outcome.tracked, static_cast<int>(kMinReloadedFraction * replay.size()));
  EXPECT_GE(outcome.accurate, kMinAccurateShare * outcome.tracked)
      << "within 2 % of depth and 1 degree";
  EXPECT_LT(outcome.worstCentre, kMaxRecordedCentreError);
  EXPECT_LT(outcome.worstDegrees, 2.0);
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
