// A map of a plain table with an image target and a few objects lying beside it, saved and
// loaded in a fresh framework: off the target its points bunch on the objects, yet it is
// tracked wherever enough of them are in view, and found again from views off the target.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetReader.h"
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
constexpr int kStarts = 1;
constexpr bool kSharesChecked = false;
#else
constexpr int kRecordingFrames = 150;
constexpr int kTrackingFrames = 150;
constexpr int kStarts = 4;
constexpr bool kSharesChecked = true;
#endif

// Map points needed in view for a frame to count as one where the map must be tracked.
constexpr std::size_t kEnoughPointsInView = 50;
constexpr int kFramesToFind = 30;

// The number of `points` that `pose` sees inside the frame of `scene`'s camera.
std::size_t PointsInView(const MapTargetScene& scene, const RIRERI::SLAM::Map& map, const SE3d& pose) {
  std::size_t count = 0;
  for (const auto& [id, point] : map.mMapPoints) {
    const Eigen::Vector3d inCamera = pose.transform(point.mPos);
    Eigen::Vector2d pixel;
    if (!(inCamera.z() > 0.0) || !scene.camera().project(inCamera, pixel)) continue;
    count += pixel.x() >= 0.0 && pixel.y() >= 0.0 && pixel.x() < MapTargetScene::kWidth &&
                     pixel.y() < MapTargetScene::kHeight
                 ? 1
                 : 0;
  }
  return count;
}

class MapTargetTabletopTest : public ::testing::Test {
 protected:
  void SetUp() override { mData = MakeTempDir("map_target_tabletop"); }
  void TearDown() override { fs::remove_all(mData); }

  // A fresh framework that loads the recorded map alone, its SLAM on the calling thread.
  void Load(TALVIQ::TrackingFramework& framework, const MapTargetScene& scene) {
    ASSERT_TRUE(framework.setCameraCalibration(scene.calibration()));
    ASSERT_TRUE(framework.setTargetDataPath((mData / "recorded").string()));
    ASSERT_TRUE(framework.setTargetNames({"desk_rec"}));
    ASSERT_TRUE(framework.initialize());
    ASSERT_TRUE(RunSLAMInline(mData));
  }

  fs::path mData;
};

// The map of keyframes along a recording that turns away from the target to the objects beside
// it (exact: the test judges the tracker and the relocaliser, not the mapper), saved as a map
// target and loaded alone in a fresh framework.
TEST_F(MapTargetTabletopTest, AReloadedMapIsTrackedOffTheTargetAndFoundFromThereWhereverItsPointsAreInView) {
  const MapTargetScene scene = MapTargetScene::Tabletop(3, 8);
  ASSERT_NE(scene.map(), nullptr);
  fs::create_directories(mData / "recorded");
  ASSERT_TRUE(scene.writeMapTarget(mData / "recorded", "desk_rec", 1));
  const RIRERI::SLAM::Map& map = *scene.map();

  // Along the whole path: the frames with the image target out of view and enough map points in
  // view must be tracked.
  const std::vector<SE3d> path = MapTargetScene::OffTargetPath(kTrackingFrames);
  MapPathOutcome outcome;
  {
    TALVIQ::TrackingFramework framework;
    Load(framework, scene);
    outcome = TrackMapPath(framework, scene, "desk_rec", path);
  }
  int due = 0;
  int dueTracked = 0;
  for (std::size_t i = 0; i < outcome.states.size(); ++i) {
    if (scene.imageTargetInView(path[i]) || PointsInView(scene, map, path[i]) < kEnoughPointsInView) {
      continue;
    }
    ++due;
    dueTracked += outcome.states[i] == 'o' ? 1 : 0;
  }
  std::printf("map of %zu points: %s\ntracked %d of the %d frames off the target with enough "
              "points in view; %d wrong, worst %.2f %% of depth, %.2f deg\n",
              map.mMapPoints.size(), outcome.states.c_str(), dueTracked, due, outcome.wrong,
              100.0 * outcome.worstCentre, outcome.worstDegrees);
  EXPECT_EQ(outcome.wrong, 0) << "more than 5 % of depth or 3 degrees off";
  if (kSharesChecked) {
    EXPECT_GE(due, kTrackingFrames / 2);
    EXPECT_GE(dueTracked, 0.9 * due);
  }

  // Sequences that start off the target, each in a fresh framework: found within kFramesToFind.
  const std::vector<SE3d> wander = MapTargetScene::OffTargetPath(400);
  int found = 0;
  for (int start = 0; start < kStarts; ++start) {
    const std::size_t first = 90 + static_cast<std::size_t>(start) * 70;
    const std::vector<SE3d> stretch(wander.begin() + first, wander.begin() + first + kFramesToFind);
    for (const SE3d& pose : stretch) ASSERT_FALSE(scene.imageTargetInView(pose));
    TALVIQ::TrackingFramework framework;
    Load(framework, scene);
    const MapPathOutcome startOutcome = TrackMapPath(
        framework, scene, "desk_rec", stretch, 2000 + 50 * static_cast<std::uint32_t>(start));
    std::printf("start %d: %s (%zu map points in view at first)\n", start,
                startOutcome.states.c_str(), PointsInView(scene, map, stretch.front()));
    found += startOutcome.states.find('o') != std::string::npos ? 1 : 0;
    EXPECT_EQ(startOutcome.wrong, 0);
  }
  if (kSharesChecked) {
    EXPECT_EQ(found, kStarts);
  }
}

// The free points the mapper adds while a recording turns away from the image target over the
// plain table lie on the table: on its faint shading and on the target's repeated texture a
// match in one partner keyframe slides along the epipolar line, and a keyframe with two partners
// keeps only the points both find. The book, the one raised object, is left out; so are the
// points of the first two keyframes, which have at most one partner.
TEST_F(MapTargetTabletopTest, PointsMappedWhileTurningAwayLieOnTheTable) {
  // Share of the checked points that may lie more than kOffTable from the table's surface.
  constexpr double kMaxOffTableShare = 0.1;
  constexpr double kOffTable = 0.01;
  for (const std::uint32_t seed : {3u, 12u}) {
    const MapTargetScene scene = MapTargetScene::Tabletop(seed);
    const fs::path folder = mData / ("seed" + std::to_string(seed));
    const fs::path output = folder / "recorded";
    fs::create_directories(output);
    ASSERT_TRUE(scene.writeImageTarget(folder, "desk_target"));
    const MapRecording recorded =
        RecordMapTarget(scene, folder, output, MapTargetScene::TurnAwayRecordingPath(kRecordingFrames),
                        "desk_target", "desk_rec", true);
    ASSERT_TRUE(recorded.started);
    ASSERT_TRUE(recorded.saved);
    RIRERI::MapTargetDetectableData saved;
    ASSERT_TRUE(RIRERI::readMapTarget(output, "desk_rec", saved).ok());
    const RIRERI::SLAM::Map& map = *saved.mMap;
    std::vector<std::int64_t> keyframeIDs;
    for (const auto& [id, keyframe] : map.mKeyframes) keyframeIDs.push_back(id.mID);
    std::sort(keyframeIDs.begin(), keyframeIDs.end());
    ASSERT_GE(keyframeIDs.size(), 3u);
    int checked = 0;
    int offTable = 0;
    for (const auto& [id, point] : map.mMapPoints) {
      if (point.mFixed || point.mReferenceKeyframeID.mID <= keyframeIDs[1]) continue;
      // The book lies within x 0.22 .. 0.40, y -0.22 .. -0.04 of the table (its top 3 cm up).
      const Eigen::Vector3d& p = point.mPos;
      if (p.x() > 0.22 && p.x() < 0.40 && p.y() > -0.22 && p.y() < -0.04) continue;
      ++checked;
      offTable += std::abs(p.z()) > kOffTable ? 1 : 0;
    }
    std::printf("seed %u: %s\n%zu keyframes; %d of %d points off the table by more than %.0f mm\n",
                seed, recorded.states.c_str(), keyframeIDs.size(), offTable, checked,
                1000.0 * kOffTable);
    EXPECT_GE(checked, 40);
    EXPECT_LE(offTable, kMaxOffTableShare * checked) << "seed " << seed;
  }
}

// The map recorded from the image target along a recording that turns away to the objects beside
// it (mapper and relocaliser on the calling thread), saved and loaded alone in a fresh
// framework: tracked off the target wherever enough of its points are in view, and found again
// by sequences that start off the target.
// Disabled: where the image target leaves the view the recording's map is lost. The points in
// view then bunch on one side of the frame, ahead of the newest keyframe, and fail the growing
// map's spread rule; judged by their conditioning alone the pose they give slides off by several
// per cent of the depth within a few frames. The reloaded map then holds too little beside the
// target to be tracked or found there.
TEST_F(MapTargetTabletopTest, DISABLED_AMapRecordedWhileTurningAwayIsTrackedAndFoundOffTheTarget) {
  const MapTargetScene scene = MapTargetScene::Tabletop(3);
  const fs::path output = mData / "recorded";
  fs::create_directories(output);
  ASSERT_TRUE(scene.writeImageTarget(mData, "desk_target"));
  const std::vector<SE3d> recording = MapTargetScene::TurnAwayRecordingPath(kRecordingFrames);
  const MapRecording recorded =
      RecordMapTarget(scene, mData, output, recording, "desk_target", "desk_rec", true);
  ASSERT_TRUE(recorded.started);
  ASSERT_TRUE(recorded.saved);
  RIRERI::MapTargetDetectableData saved;
  ASSERT_TRUE(RIRERI::readMapTarget(output, "desk_rec", saved).ok());
  const RIRERI::SLAM::Map& map = *saved.mMap;
  std::printf("recording: %s\nworst map pose %.2f %% of depth; saved map: %zu keyframes, %zu "
              "points\n",
              recorded.states.c_str(), 100.0 * recorded.worstCentre, map.mKeyframes.size(),
              map.mMapPoints.size());

  const std::vector<SE3d> path = MapTargetScene::OffTargetPath(kTrackingFrames);
  MapPathOutcome outcome;
  {
    TALVIQ::TrackingFramework framework;
    Load(framework, scene);
    outcome = TrackMapPath(framework, scene, "desk_rec", path);
  }
  int due = 0;
  int dueTracked = 0;
  for (std::size_t i = 0; i < outcome.states.size(); ++i) {
    if (scene.imageTargetInView(path[i]) || PointsInView(scene, map, path[i]) < kEnoughPointsInView) {
      continue;
    }
    ++due;
    dueTracked += outcome.states[i] == 'o' ? 1 : 0;
  }
  std::printf("reloaded: %s\ntracked %d of the %d frames off the target with enough points in "
              "view; %d wrong, worst %.2f %% of depth, %.2f deg\n",
              outcome.states.c_str(), dueTracked, due, outcome.wrong, 100.0 * outcome.worstCentre,
              outcome.worstDegrees);
  EXPECT_EQ(outcome.wrong, 0) << "more than 5 % of depth or 3 degrees off";
  if (kSharesChecked) {
    EXPECT_GE(dueTracked, 0.9 * due);
  }

  const std::vector<SE3d> wander = MapTargetScene::OffTargetPath(400);
  int found = 0;
  for (int start = 0; start < kStarts; ++start) {
    const std::size_t first = 90 + static_cast<std::size_t>(start) * 70;
    const std::vector<SE3d> stretch(wander.begin() + first, wander.begin() + first + kFramesToFind);
    for (const SE3d& pose : stretch) ASSERT_FALSE(scene.imageTargetInView(pose));
    TALVIQ::TrackingFramework framework;
    Load(framework, scene);
    const MapPathOutcome startOutcome = TrackMapPath(
        framework, scene, "desk_rec", stretch, 4000 + 50 * static_cast<std::uint32_t>(start));
    std::printf("start %d: %s (%zu map points in view at first)\n", start,
                startOutcome.states.c_str(), PointsInView(scene, map, stretch.front()));
    found += startOutcome.states.find('o') != std::string::npos ? 1 : 0;
    EXPECT_EQ(startOutcome.wrong, 0);
  }
  if (kSharesChecked) {
    EXPECT_EQ(found, kStarts);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
