// A small target close to the camera on a low-texture surface: a postcard on a plain table, a map
// recorded from it, saved, and loaded alone in a fresh framework, which finds it again on the
// frames it was recorded from and on another hand-held take of the same card.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetReader.h"
#include "support/InterfacePose.h"
#include "support/MapTargetRun.h"
#include "support/MapTargetScene.h"
#include "support/TestPaths.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizer builds look for memory and thread errors on shorter takes, not at shares.
constexpr int kRecordingFrames = 80;
constexpr int kOtherTakeFrames = 40;
constexpr bool kSharesChecked = false;
#else
constexpr int kRecordingFrames = 161;
constexpr int kOtherTakeFrames = 67;
constexpr bool kSharesChecked = true;
#endif

// A card corner error above this many pixels is a wrong pose, not an inaccurate one.
constexpr double kWrongPosePixels = 15.0;

// What tracking a take of the card with the map target reported.
struct CardTake {
  int frames = 0;
  int tracked = 0;
  int wrong = 0;
  int firstTracked = -1;
  std::vector<double> cornerErrors;  // mean corner error of each tracked frame, pixels
  std::string states;                // per frame: '+' tracked, '.' not, 'X' wrong

  double medianCornerError() const {
    if (cornerErrors.empty()) return -1.0;
    std::vector<double> sorted = cornerErrors;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    return sorted[sorted.size() / 2];
  }
};

// Feeds `path` (frames with motion blur, noise seeds from `firstIndex`) and compares the card's
// corners under the reported pose of `name` with their true positions.
CardTake TrackCardTake(TALVIQ::TrackingFramework& framework, const MapTargetScene& scene,
                       const std::string& name, const std::vector<SE3d>& path,
                       std::uint32_t firstIndex) {
  CardTake take;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const SE3d& previous = path[i > 0 ? i - 1 : 0];
    if (!framework.process(
            scene.renderMovingRGB(path[i], previous, firstIndex + static_cast<std::uint32_t>(i)))) {
      take.states += '!';
      break;
    }
    ++take.frames;
    const auto results = framework.getTrackingResult();
    const auto found = results.find(name);
    if (found == results.end() || found->second.trackingState != 1) {
      take.states += '.';
      continue;
    }
    std::array<Eigen::Vector2d, 4> truth;
    std::array<Eigen::Vector2d, 4> reported;
    double error = 1e9;
    if (scene.targetCorners(path[i], truth) &&
        scene.targetCorners(PoseFromInterface(found->second), reported)) {
      error = 0.0;
      for (std::size_t c = 0; c < truth.size(); ++c) error += (truth[c] - reported[c]).norm() / 4.0;
    }
    ++take.tracked;
    if (take.firstTracked < 0) take.firstTracked = static_cast<int>(i);
    take.cornerErrors.push_back(error);
    const bool wrong = error > kWrongPosePixels;
    take.wrong += wrong ? 1 : 0;
    take.states += wrong ? 'X' : '+';
  }
  return take;
}

class MapTargetCardTest : public ::testing::Test {
 protected:
  void SetUp() override { mData = MakeTempDir("map_target_card"); }
  void TearDown() override { fs::remove_all(mData); }
  fs::path mData;
};

TEST_F(MapTargetCardTest, ACardMapReloadedAloneIsFoundOnItsOwnFramesAndOnAnotherTake) {
  const MapTargetScene scene = MapTargetScene::Card();
  const fs::path output = mData / "recorded";
  fs::create_directories(output);
  // The image target made from one rectified frame of the card, about 0.2 m away.
  ASSERT_TRUE(scene.writeImageTarget(mData, "card", 0.15, 336, true));
  const std::vector<SE3d> recording = MapTargetScene::CardHandHeldPath(kRecordingFrames, 1);
  const MapRecording recorded =
      RecordMapTarget(scene, mData, output, recording, "card", "card_map", true);
  ASSERT_TRUE(recorded.started);
  ASSERT_TRUE(recorded.saved);
  std::printf("recording: %s\nworst map pose %.2f %% of depth\n", recorded.states.c_str(),
              100.0 * recorded.worstCentre);
  RIRERI::MapTargetDetectableData saved;
  ASSERT_TRUE(RIRERI::readMapTarget(output, "card_map", saved).ok());
  std::printf("saved map: %zu keyframes, %zu points\n", saved.mMap->mKeyframes.size(),
              saved.mMap->mMapPoints.size());

  struct Take {
    const char* name;
    std::vector<SE3d> path;
    std::uint32_t firstIndex;
  };
  const Take takes[] = {
      {"recorded frames", recording, 0},
      {"another take", MapTargetScene::CardHandHeldPath(kOtherTakeFrames, 2), 3000},
  };
  for (const Take& t : takes) {
    SCOPED_TRACE(t.name);
    TALVIQ::TrackingFramework framework;
    ASSERT_TRUE(framework.setCameraCalibration(scene.calibration()));
    ASSERT_TRUE(framework.setTargetDataPath(output.string()));
    ASSERT_TRUE(framework.setTargetNames({"card_map"}));
    ASSERT_TRUE(framework.initialize());
    ASSERT_TRUE(RunSLAMInline(mData));
    const CardTake take = TrackCardTake(framework, scene, "card_map", t.path, t.firstIndex);
    std::printf("%s: %s\ntracked %d of %d, first in frame %d, wrong %d, median corner error "
                "%.2f px\n",
                t.name, take.states.c_str(), take.tracked, take.frames, take.firstTracked,
                take.wrong, take.medianCornerError());
    EXPECT_EQ(take.wrong, 0);
    if (kSharesChecked) {
      EXPECT_GE(take.tracked, 0.9 * take.frames);
      EXPECT_LT(take.medianCornerError(), 5.0);
    }
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
