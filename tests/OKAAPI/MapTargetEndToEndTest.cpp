// Map targets end to end through the exported interface: a map saved with the map-target writer
// is loaded by a fresh framework, found again without any start pose and tracked along a path
// that leaves the image target's region.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "support/MapTargetScene.h"
#include "support/TestPaths.h"

namespace okaapi_test {
namespace {

namespace fs = std::filesystem;

constexpr char kMapName[] = "desk_map";

// Sanitizer builds look for memory errors, not accuracy: a shorter sampling of the same path.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kFrames = 12;
#else
constexpr int kFrames = 40;
#endif

// The interface's pose of a result as a world-to-camera pose of the framework's axes.
SE3d FrameworkPose(const TALVIQ::ObjectTrackResult& result) {
  const Eigen::Matrix3d flip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
  Eigen::Matrix3d rotation;
  for (int i = 0; i < 9; ++i) rotation(i / 3, i % 3) = result.rotation[i];
  const Eigen::Vector3d translation(result.translation[0], result.translation[1],
                                    result.translation[2]);
  return SE3d(Eigen::Matrix3d(flip * rotation * flip), flip * translation);
}

double CentreError(const SE3d& a, const SE3d& b) {
  return (a.inverse().mTranslation - b.inverse().mTranslation).norm();
}

double RotationErrorDegrees(const SE3d& a, const SE3d& b) {
  return Eigen::AngleAxisd(a.rotationMatrix().transpose() * b.rotationMatrix()).angle() * 180.0 /
         3.141592653589793;
}

class MapTargetEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sScene = std::make_unique<MapTargetScene>(); }
  static void TearDownTestSuite() { sScene.reset(); }

  void SetUp() override {
    ASSERT_NE(sScene->map(), nullptr);
    mData = MakeTempDir("map_target_end_to_end");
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

  int tracked = 0;
  int accurate = 0;
  int outOfView = 0;
  int trackedOutOfView = 0;
  int firstTracked = -1;
  double worstCentre = 0.0;
  double worstDegrees = 0.0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    ASSERT_TRUE(framework.process(sScene->renderRGB(path[i], static_cast<std::uint32_t>(i))));
    const auto results = framework.getTrackingResult();
    const auto found = results.find(kMapName);
    const bool inView = sScene->imageTargetInView(path[i]);
    outOfView += inView ? 0 : 1;
    if (found == results.end() || found->second.trackingState != 1) continue;
    EXPECT_EQ(found->second.targetType, 4);
    ++tracked;
    trackedOutOfView += inView ? 0 : 1;
    if (firstTracked < 0) firstTracked = static_cast<int>(i);
    const SE3d pose = FrameworkPose(found->second);
    const double centre = CentreError(pose, path[i]) / MapTargetScene::kSceneDepth;
    const double degrees = RotationErrorDegrees(pose, path[i]);
    worstCentre = std::max(worstCentre, centre);
    worstDegrees = std::max(worstDegrees, degrees);
    if (centre < 0.02 && degrees < 1.0) ++accurate;
  }
  std::printf("tracked %d of %zu frames (first %d), accurate %d, %d frames without the image "
              "target of which %d tracked; worst %.2f %% of depth, %.2f deg\n",
              tracked, path.size(), firstTracked, accurate, outOfView, trackedOutOfView,
              100.0 * worstCentre, worstDegrees);
  EXPECT_GE(tracked, static_cast<int>(0.9 * path.size()));
  EXPECT_EQ(accurate, tracked);
  EXPECT_GE(outOfView, kFrames / 8);
  EXPECT_EQ(trackedOutOfView, outOfView);
  // The map is unchanged by tracking.
  EXPECT_EQ(framework.getMapVersion(kMapName), 17u);
  EXPECT_EQ(framework.getMapVersion("unknown"), 0u);
}

}  // namespace
}  // namespace okaapi_test
