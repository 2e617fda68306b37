// A map recorded from an image target that fills only a small part of the frame: the camera
// circles the desk far from it, frames fed as a camera delivers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/MapTargetRun.h"
#include "support/MapTargetScene.h"
#include "support/SLAMScene.h"
#include "support/TestPaths.h"

namespace okaapi_test {
namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kFrames = 40;
// Frames there take several times a camera's period and the mapper lags far behind.
constexpr bool kSharesChecked = false;
#else
constexpr int kFrames = 150;
constexpr bool kSharesChecked = true;
#endif

struct DistantCase {
  const char* name;
  double distance;  // of the circling camera from the desk, metres
};

// The 0.2 m image target is about 0.2 * 600 / distance pixels of the 640-pixel width wide: 30 %
// of it at 0.62 m, 25 % at 0.75 m.
const DistantCase kCases[] = {
    {"ThirdOfTheWidth", 0.62},
    {"QuarterOfTheWidth", 0.75},
};

class MapTargetDistantStartTest : public ::testing::TestWithParam<DistantCase> {
 protected:
  void SetUp() override { mData = MakeTempDir("map_target_distant_start"); }
  void TearDown() override { fs::remove_all(mData); }
  fs::path mData;
};

TEST_P(MapTargetDistantStartTest, AMapRecordedFromASmallImageTargetTracksTheWholePath) {
  const DistantCase& c = GetParam();
  const MapTargetScene scene(3, 0);
  const fs::path output = mData / "recorded";
  fs::create_directories(output);
  ASSERT_TRUE(scene.writeImageTarget(mData, "desk_target", 0.15));
  const std::vector<SE3d> path = MakeSLAMDeskTrajectory(kFrames, c.distance);
  const MapRecording recorded = RecordMapTarget(scene, mData, output, path);
  ASSERT_TRUE(recorded.started);
  int tracked = 0;
  int accurate = 0;
  double worst = 0.0;
  for (double error : recorded.centreErrors) {
    if (error < 0.0) continue;
    // As a share of this path's depth.
    const double share = error * MapTargetScene::kSceneDepth / c.distance;
    ++tracked;
    accurate += share < 0.02 ? 1 : 0;
    worst = std::max(worst, share);
  }
  std::printf("%s\nmap first reported in frame %d, tracked %d of %zu, within 2 %% of depth %d; "
              "worst %.2f %% of depth\n",
              recorded.states.c_str(), recorded.firstMap, tracked, path.size(), accurate,
              100.0 * worst);
  EXPECT_TRUE(recorded.saved);
  EXPECT_GE(recorded.firstTarget, 0);
  EXPECT_EQ(recorded.firstMap, recorded.firstTarget);
  EXPECT_LT(worst, 0.05) << "no reported pose more than 5 % of depth off";
  if (kSharesChecked) {
    EXPECT_GE(tracked, 0.9 * kFrames);
    EXPECT_GE(accurate, 0.9 * tracked);
  }
}

INSTANTIATE_TEST_SUITE_P(Distances, MapTargetDistantStartTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace okaapi_test
