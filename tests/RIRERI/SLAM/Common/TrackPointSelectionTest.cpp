#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <array>
#include <memory>
#include <vector>

#include "RIRERI/SLAM/Common/TrackPointSelection.h"
#include "support/Trajectory.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using okaapi_test::SE3d;

// A square of points on the plane z = 0 (3 cm apart, `halfSide` metres either side of the
// origin) seen by one keyframe 1 m in front of its centre, every point's reference keyframe.
std::shared_ptr<Map> PlaneMap(double halfSide) {
  const int steps = static_cast<int>(halfSide / 0.03 + 0.5);
  auto map = std::make_shared<Map>(0, "plane");
  const ElementID keyframe =
      map->addKeyframe(okaapi_test::LookAt(Eigen::Vector3d(0.0, 0.0, -1.0), Eigen::Vector3d::Zero()),
                       nullptr);
  for (int i = -steps; i <= steps; ++i) {
    for (int j = -steps; j <= steps; ++j) {
      const ElementID id = map->addMapPoint(Eigen::Vector3d(0.03 * i, 0.03 * j, 0.0), false);
      map->mMapPoints.at(id).mReferenceKeyframeID = keyframe;
    }
  }
  return map;
}

OKAVision::CameraD Pinhole() {
  OKAVision::CameraD camera;
  camera.setIntrinsics(640, 480, 500.0, 500.0, 320.0, 240.0);
  return camera;
}

TEST(TrackPointSelectionTest, SelectsThePointsInViewSeenAtAUsableAngleAndDistance) {
  // 0.6 m wide: every point is in the views below, so only angle and distance decide.
  const std::shared_ptr<Map> map = PlaneMap(0.3);
  const OKAVision::CameraD camera = Pinhole();
  GuardedMaps maps;
  const double degrees = 3.141592653589793 / 180.0;
  // A camera looking at the plane's centre from `distance` metres, its view `angle` off the
  // keyframe's; whether it should see points.
  struct Case {
    const char* name;
    double distance;
    double angle;  // radians
    bool seen;
  };
  const Case cases[] = {
      {"the keyframe's view", 1.0, 0.0, true},
      {"30 degrees aside", 1.0, 30.0 * degrees, true},
      {"80 degrees aside", 1.0, 80.0 * degrees, false},
      {"three times as far", 3.0, 0.0, true},
      {"five times as far", 5.0, 0.0, false},
      {"a third as far", 0.33, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::Vector3d eye(c.distance * std::sin(c.angle), 0.0, -c.distance * std::cos(c.angle));
    const SE3d pose = okaapi_test::LookAt(eye, Eigen::Vector3d::Zero());
    const TrackData data = selectVisibleTrackData(maps.lock(), *map, pose, camera, 1000000);
    EXPECT_EQ(!data.empty(), c.seen) << data.size();
    for (const auto& [id, point] : data) {
      EXPECT_EQ(point.mMapPoint.mID, id);
      Eigen::Vector2d pixel;
      ASSERT_TRUE(camera.project(pose.transform(point.mMapPoint.mPos), pixel));
      EXPECT_GE(pixel.x(), TrackPointSelection::kBorderMargin);
      EXPECT_LT(pixel.x(), 640.0 - TrackPointSelection::kBorderMargin);
      EXPECT_GE(pixel.y(), TrackPointSelection::kBorderMargin);
      EXPECT_LT(pixel.y(), 480.0 - TrackPointSelection::kBorderMargin);
    }
  }
  // Seen from behind the plane's keyframe side, nothing is in front of a camera facing away.
  const SE3d away = okaapi_test::LookAt(Eigen::Vector3d(0.0, 0.0, -1.0), Eigen::Vector3d(0.0, 0.0, -2.0));
  EXPECT_TRUE(selectVisibleTrackData(maps.lock(), *map, away, camera, 1000).empty());
  // An invalid camera selects nothing.
  EXPECT_TRUE(selectVisibleTrackData(maps.lock(), *map, SE3d(), OKAVision::CameraD(), 1000).empty());
}

TEST(TrackPointSelectionTest, ACappedSelectionIsSpreadOverTheWholeImage) {
  const std::shared_ptr<Map> map = PlaneMap(1.5);
  const OKAVision::CameraD camera = Pinhole();
  GuardedMaps maps;
  // Looking at the plane's corner region: most of the view holds points, one side does not.
  const SE3d pose =
      okaapi_test::LookAt(Eigen::Vector3d(1.2, 0.0, -1.0), Eigen::Vector3d(1.2, 0.0, 0.0));
  const TrackData all = selectVisibleTrackData(maps.lock(), *map, pose, camera, 1000000);
  constexpr int kCells = TrackPointSelection::kGridColumns * TrackPointSelection::kGridRows;
  const auto cellCounts = [&](const TrackData& data) {
    std::array<int, kCells> counts{};
    for (const auto& [id, point] : data) {
      Eigen::Vector2d pixel;
      camera.project(pose.transform(point.mMapPoint.mPos), pixel);
      const int column = static_cast<int>(pixel.x() * TrackPointSelection::kGridColumns / 640.0);
      const int row = static_cast<int>(pixel.y() * TrackPointSelection::kGridRows / 480.0);
      ++counts[static_cast<std::size_t>(row * TrackPointSelection::kGridColumns + column)];
    }
    return counts;
  };
  const std::array<int, kCells> available = cellCounts(all);
  ASSERT_GT(all.size(), 600u);
  const TrackData capped = selectVisibleTrackData(maps.lock(), *map, pose, camera, 300);
  ASSERT_EQ(capped.size(), 300u);
  const std::array<int, kCells> taken = cellCounts(capped);
  // Every cell with points gets its share: as many as it has, or at least as many as any
  // other cell has beyond its own share less one.
  int occupied = 0;
  for (int k = 0; k < kCells; ++k) occupied += available[static_cast<std::size_t>(k)] > 0 ? 1 : 0;
  ASSERT_GT(occupied, kCells / 2);
  const int share = 300 / occupied;
  for (int k = 0; k < kCells; ++k) {
    const int has = available[static_cast<std::size_t>(k)];
    EXPECT_GE(taken[static_cast<std::size_t>(k)], std::min(has, share)) << "cell " << k;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
