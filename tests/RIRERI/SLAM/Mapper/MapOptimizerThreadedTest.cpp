// ctest-labels: threaded
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "RIRERI/SLAM/Mapper/MapOptimizer.h"
#include "support/SyntheticSLAMMap.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3d;

// Bundle adjustment on a worker while the caller keeps reading the map under the map lock, as
// the tracker does: every read sees whole poses (unit quaternion, camera-to-world the exact
// inverse) and finite points.
TEST(MapOptimizerThreadedTest, ReadersUnderTheMapLockSeeOnlyWholePoses) {
  okaapi_test::SyntheticSLAMMap scene = okaapi_test::MakeSyntheticSLAMMap(10, 150, 40, 1.0 / 300.0, 21);
  Map& map = *scene.map;
  auto camera = std::make_shared<OKAVision::CameraD>();
  camera->setIntrinsics(320, 240, 300.0, 300.0, 160.0, 120.0);
  GuardedMaps guardedMaps;
  MapOptimizer optimizer(MapOptimizer::kLocalMode, true, 3.0, camera, &guardedMaps);

  constexpr int kRuns = 6;
  std::atomic<bool> done{false};
  std::atomic<int> solved{0};
  std::thread worker([&] {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int run = 0; run < kRuns; ++run) {
      {
        // Disturb the moving keyframes under the lock, as a new keyframe's pose would arrive.
        const auto lock = guardedMaps.lock();
        for (int k = 7; k <= 10; ++k) {
          Keyframe& keyframe = map.mKeyframes.at(ElementID(k, 0));
          const Eigen::Quaterniond turn(Eigen::AngleAxisd(
              0.01, Eigen::Vector3d(unit(random), unit(random), unit(random)).normalized()));
          keyframe.setPose(SE3d(turn * keyframe.mPoseWorldToCamera.mRotation,
                                keyframe.mPoseWorldToCamera.mTranslation));
        }
      }
      if (optimizer.optimize(map).mSolved) solved.fetch_add(1);
    }
    done.store(true);
  });

  int reads = 0;
  int torn = 0;
  while (!done.load() || reads == 0) {
    const auto lock = guardedMaps.lock();
    ++reads;
    for (const auto& [id, keyframe] : map.mKeyframes) {
      const SE3d inverse = keyframe.mPoseWorldToCamera.inverse();
      const bool whole =
          std::abs(keyframe.mPoseWorldToCamera.mRotation.norm() - 1.0) < 1e-9 &&
          std::memcmp(inverse.mRotation.coeffs().data(),
                      keyframe.mPoseCameraToWorld.mRotation.coeffs().data(), 4 * sizeof(double)) == 0 &&
          std::memcmp(inverse.mTranslation.data(), keyframe.mPoseCameraToWorld.mTranslation.data(),
                      3 * sizeof(double)) == 0;
      torn += whole ? 0 : 1;
    }
    for (const auto& [id, point] : map.mMapPoints) torn += point.mPos.allFinite() ? 0 : 1;
  }
  worker.join();
  EXPECT_EQ(solved.load(), kRuns);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0);
  for (int k = 7; k <= 10; ++k) {
    const SE3d& pose = map.mKeyframes.at(ElementID(k, 0)).mPoseWorldToCamera;
    EXPECT_LT(pose.mRotation.angularDistance(scene.truePoses[k - 1].mRotation), 0.01) << "keyframe " << k;
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
