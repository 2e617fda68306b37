#include <gtest/gtest.h>

#include <ceres/problem.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "RIRERI/SLAM/Mapper/MapOptimizer.h"
#include "support/SyntheticSLAMMap.h"
#include "support/Trajectory.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3d;

constexpr double kFx = 300.0;

std::shared_ptr<const OKAVision::CameraD> MakeCamera() {
  auto camera = std::make_shared<OKAVision::CameraD>();
  camera->setIntrinsics(320, 240, kFx, kFx, 160.0, 120.0);
  return camera;
}

bool SameBits(const SE3d& a, const SE3d& b) {
  return std::memcmp(a.mRotation.coeffs().data(), b.mRotation.coeffs().data(), 4 * sizeof(double)) == 0 &&
         std::memcmp(a.mTranslation.data(), b.mTranslation.data(), 3 * sizeof(double)) == 0;
}

bool SameBits(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::memcmp(a.data(), b.data(), 3 * sizeof(double)) == 0;
}

double PoseDistance(const SE3d& a, const SE3d& b) {
  const double rotation = a.mRotation.angularDistance(b.mRotation);
  return std::max(rotation, (a.mTranslation - b.mTranslation).norm());
}

using SyntheticMap = okaapi_test::SyntheticSLAMMap;

SyntheticMap MakeSyntheticMap(int keyframeCount, int pointCount, int fixedCount, double noise,
                              unsigned seed) {
  return okaapi_test::MakeSyntheticSLAMMap(keyframeCount, pointCount, fixedCount, noise, seed, kFx);
}

SE3d Perturbed(const SE3d& pose, std::mt19937& random) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const Eigen::Quaterniond turn(Eigen::AngleAxisd(
      0.017, Eigen::Vector3d(unit(random), unit(random), unit(random)).normalized()));
  return SE3d(turn * pose.mRotation,
              pose.mTranslation + 0.01 * Eigen::Vector3d(unit(random), unit(random), unit(random)));
}

// Keyframes first..last turned by about a degree and moved by up to a centimetre; every free
// point moved by up to a centimetre.
void PerturbKeyframesAndFreePoints(Map& map, const SyntheticMap& s, int first, int last,
                                   std::mt19937& random) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int k = first; k <= last; ++k) {
    map.mKeyframes.at(ElementID(k, 0)).setPose(Perturbed(s.truePoses[k - 1], random));
  }
  for (auto& [id, point] : map.mMapPoints) {
    if (!point.mFixed) point.mPos += 0.01 * Eigen::Vector3d(unit(random), unit(random), unit(random));
  }
}

void ExpectExactInverses(const Map& map) {
  for (const auto& [id, keyframe] : map.mKeyframes) {
    EXPECT_TRUE(SameBits(keyframe.mPoseCameraToWorld, keyframe.mPoseWorldToCamera.inverse()))
        << "keyframe " << id.mID;
  }
}

TEST(MapOptimizerTest, LocalAdjustmentRestoresAPerturbedNoiseFreeMap) {
  SyntheticMap s = MakeSyntheticMap(10, 120, 30, 0.0, 1);
  Map& map = *s.map;
  std::mt19937 random(7);
  // Every keyframe sees every point, so the window keeps id order: 10, 9, 8, 7 move.
  PerturbKeyframesAndFreePoints(map, s, 7, 10, random);
  std::vector<SE3d> before;
  for (int k = 1; k <= 10; ++k) before.push_back(map.mKeyframes.at(ElementID(k, 0)).mPoseWorldToCamera);

  GuardedMaps maps;
  MapOptimizer optimizer(MapOptimizer::kLocalMode, true, 3.0, MakeCamera(), &maps);
  const MapOptimizer::Report report = optimizer.optimize(map);

  EXPECT_TRUE(report.mSolved);
  EXPECT_EQ(report.mResiduals, 1200u);
  EXPECT_EQ(report.mMovingKeyframes, 4u);
  EXPECT_EQ(report.mConstantKeyframes, 6u);
  EXPECT_EQ(report.mMovingPoints, 90u);
  EXPECT_EQ(report.mConstantPoints, 30u);
  // Residuals at the 1e-8 level (normalised), far below a thousandth of a pixel.
  EXPECT_LT(report.mFinalCost, 1e-12);
  for (int k = 1; k <= 10; ++k) {
    const SE3d& pose = map.mKeyframes.at(ElementID(k, 0)).mPoseWorldToCamera;
    if (k <= 6) {
      EXPECT_TRUE(SameBits(pose, before[k - 1])) << "keyframe " << k << " outside the moving window";
    } else {
      EXPECT_LT(PoseDistance(pose, s.truePoses[k - 1]), 1e-6) << "keyframe " << k;
      EXPECT_NEAR(pose.mRotation.norm(), 1.0, 1e-15);
    }
  }
  for (const auto& [id, point] : map.mMapPoints) {
    const Eigen::Vector3d& truth = s.truePoints[static_cast<std::size_t>(id.mID - 1)];
    if (point.mFixed) {
      EXPECT_TRUE(SameBits(point.mPos, truth)) << "fixed point " << id.mID << " moved";
    } else {
      EXPECT_LT((point.mPos - truth).norm(), 1e-6) << "point " << id.mID;
    }
  }
  ExpectExactInverses(map);
  EXPECT_EQ(map.mVersion.load(), 0u);  // the caller counts versions
}

TEST(MapOptimizerTest, GlobalAdjustmentRestoresEveryKeyframeOnTheFixedPoints) {
  SyntheticMap s = MakeSyntheticMap(6, 80, 40, 0.0, 2);
  Map& map = *s.map;
  std::mt19937 random(8);
  PerturbKeyframesAndFreePoints(map, s, 1, 6, random);
  MapOptimizer optimizer(MapOptimizer::kGlobalMode, true, 3.0, MakeCamera(), nullptr);
  const MapOptimizer::Report report = optimizer.optimize(map);
  EXPECT_EQ(report.mMovingKeyframes, 6u);
  EXPECT_EQ(report.mConstantKeyframes, 0u);
  EXPECT_EQ(report.mConstantPoints, 40u);
  for (int k = 1; k <= 6; ++k) {
    EXPECT_LT(PoseDistance(map.mKeyframes.at(ElementID(k, 0)).mPoseWorldToCamera, s.truePoses[k - 1]), 1e-6);
  }
  for (const auto& [id, point] : map.mMapPoints) {
    const Eigen::Vector3d& truth = s.truePoints[static_cast<std::size_t>(id.mID - 1)];
    if (point.mFixed) {
      EXPECT_TRUE(SameBits(point.mPos, truth));
    } else {
      EXPECT_LT((point.mPos - truth).norm(), 1e-6);
    }
  }
  ExpectExactInverses(map);
}

// Ceres cost of the local problem of `map` as it stands.
double LocalCost(const MapOptimizer& optimizer, const Map& map) {
  ceres::Problem problem;
  MapOptimizer::Variables variables;
  optimizer.buildLocalProblem(problem, map, variables);
  double cost = 0.0;
  problem.Evaluate(ceres::Problem::EvaluateOptions(), &cost, nullptr, nullptr, nullptr);
  return cost;
}

// One pixel of observation noise and a perturbed start: the cost falls to no more than the cost
// of the true poses and points, and the moving poses end nearer the truth than they started.
TEST(MapOptimizerTest, NoisyMapCostFallsAndPosesApproachTheTruth) {
  SyntheticMap s = MakeSyntheticMap(10, 150, 40, 1.0 / kFx, 3);
  Map& map = *s.map;
  MapOptimizer optimizer(MapOptimizer::kLocalMode, true, 3.0, MakeCamera(), nullptr);
  const double truthCost = LocalCost(optimizer, map);
  std::mt19937 random(9);
  for (int k = 7; k <= 10; ++k) map.mKeyframes.at(ElementID(k, 0)).setPose(Perturbed(s.truePoses[k - 1], random));
  double startError = 0.0;
  for (int k = 7; k <= 10; ++k) {
    startError = std::max(startError, PoseDistance(map.mKeyframes.at(ElementID(k, 0)).mPoseWorldToCamera, s.truePoses[k - 1]));
  }
  const MapOptimizer::Report report = optimizer.optimize(map);
  ASSERT_TRUE(report.mSolved);
  EXPECT_NEAR(report.mFinalCost, LocalCost(optimizer, map), 1e-12);
  EXPECT_LT(report.mFinalCost, report.mInitialCost);
  EXPECT_LE(report.mFinalCost, truthCost);
  double endError = 0.0;
  for (int k = 7; k <= 10; ++k) {
    endError = std::max(endError, PoseDistance(map.mKeyframes.at(ElementID(k, 0)).mPoseWorldToCamera, s.truePoses[k - 1]));
  }
  std::printf("noisy: cost %.3g -> %.3g (truth %.3g), worst pose error %.3g -> %.3g\n",
              report.mInitialCost, report.mFinalCost, truthCost, startError, endError);
  // The remaining error is the noise's: a turn about the scene with the camera centre moving
  // along, which 1 pixel of noise over a 0.3 m cloud seen from 0.5 m leaves a few mrad loose.
  EXPECT_LT(endError, 0.5 * startError);
  ExpectExactInverses(map);
}

// A stop asked for ends the solve after its first iteration with what it reached written back:
// a lower cost, the map's inverses exact; asked never, the solve runs as without a request.
TEST(MapOptimizerTest, AStopRequestEndsTheSolveAfterAnIterationKeepingItsProgress) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stop asked" : "never asked");
    SyntheticMap s = MakeSyntheticMap(10, 150, 40, 1.0 / kFx, 3);
    SyntheticMap twin = MakeSyntheticMap(10, 150, 40, 1.0 / kFx, 3);
    std::mt19937 random(9);
    std::mt19937 twinRandom(9);
    PerturbKeyframesAndFreePoints(*s.map, s, 7, 10, random);
    PerturbKeyframesAndFreePoints(*twin.map, twin, 7, 10, twinRandom);
    MapOptimizer optimizer(MapOptimizer::kLocalMode, true, 3.0, MakeCamera(), nullptr);
    int asked = 0;
    const MapOptimizer::Report report = optimizer.optimize(*s.map, [&] {
      ++asked;
      return stop;
    });
    const MapOptimizer::Report full = optimizer.optimize(*twin.map);
    ASSERT_TRUE(report.mSolved);
    EXPECT_EQ(report.mStopped, stop);
    EXPECT_FALSE(full.mStopped);
    EXPECT_LT(report.mFinalCost, report.mInitialCost);
    EXPECT_NEAR(report.mFinalCost, LocalCost(optimizer, *s.map), 1e-12);
    ExpectExactInverses(*s.map);
    if (stop) {
      EXPECT_EQ(asked, 1);
      EXPECT_EQ(report.mIterations, 2);  // the start and one step
      EXPECT_GT(report.mFinalCost, full.mFinalCost);
    } else {
      EXPECT_EQ(report.mIterations, full.mIterations);
      EXPECT_EQ(report.mFinalCost, full.mFinalCost);
    }
  }
}

TEST(MapOptimizerTest, AMapWithOneKeyframeIsLeftAsItWas) {
  SyntheticMap s = MakeSyntheticMap(1, 20, 5, 0.0, 4);
  Map& map = *s.map;
  const SE3d moved = SE3d(Eigen::Quaterniond(Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitY())),
                          Eigen::Vector3d(0.01, 0.0, 0.5));
  map.mKeyframes.at(ElementID(1, 0)).setPose(moved);
  std::vector<Eigen::Vector3d> points;
  for (int p = 1; p <= 20; ++p) points.push_back(map.mMapPoints.at(ElementID(p, 0)).mPos);
  MapOptimizer optimizer(MapOptimizer::kLocalMode, true, 3.0, MakeCamera(), nullptr);
  const MapOptimizer::Report report = optimizer.optimize(map);
  EXPECT_FALSE(report.mSolved);
  EXPECT_EQ(report.mResiduals, 0u);
  EXPECT_TRUE(SameBits(map.mKeyframes.at(ElementID(1, 0)).mPoseWorldToCamera, moved));
  for (int p = 1; p <= 20; ++p) EXPECT_TRUE(SameBits(map.mMapPoints.at(ElementID(p, 0)).mPos, points[p - 1]));
  ExpectExactInverses(map);
}

// The window ends after the first keyframe that shares nothing with the newest one: here the
// one just before it. It takes part with a free pose, all of its points constant.
TEST(MapOptimizerTest, WindowEndsAtAKeyframeSharingNoPointWithTheNewest) {
  Map map(0, "map");
  const std::vector<SE3d> poses = {
      okaapi_test::LookAt(Eigen::Vector3d(-0.1, 0.0, -0.5), Eigen::Vector3d::Zero()),
      okaapi_test::LookAt(Eigen::Vector3d(0.0, 0.0, -0.5), Eigen::Vector3d::Zero()),
      okaapi_test::LookAt(Eigen::Vector3d(0.1, 0.0, -0.5), Eigen::Vector3d::Zero())};
  for (const SE3d& pose : poses) map.addKeyframe(pose, nullptr);
  auto observe = [&](int keyframe, const ElementID& point) {
    const Eigen::Vector3d c = poses[keyframe - 1].transform(map.mMapPoints.at(point).mPos);
    map.addMapPointObservation(ElementID(keyframe, 0), point, Eigen::Vector2d::Zero(),
                               Eigen::Vector2d(c.x() / c.z(), c.y() / c.z()));
  };
  // Points 1..6 seen by keyframes 1 and 2; points 7..12 by keyframes 1 and 3 (the newest).
  for (int p = 0; p < 12; ++p) {
    const ElementID id = map.addMapPoint(Eigen::Vector3d(0.02 * p - 0.1, 0.01 * (p % 3), 0.0), false);
    observe(1, id);
    observe(p < 6 ? 2 : 3, id);
  }
  const MapOptimizer::Variables variables = MapOptimizer::SelectLocal(map);
  ASSERT_EQ(variables.mPoses.size(), 2u);
  EXPECT_EQ(variables.mPoses.count(ElementID(1, 0)), 0u);
  EXPECT_FALSE(variables.mPoses.at(ElementID(3, 0)).mConstant);
  EXPECT_FALSE(variables.mPoses.at(ElementID(2, 0)).mConstant);
  for (int p = 1; p <= 12; ++p) {
    EXPECT_EQ(variables.mPoints.at(ElementID(p, 0)).mConstant, p <= 6) << "point " << p;
  }
  EXPECT_EQ(variables.mTerms.size(), 12u);
}

// Ten keyframes that share different numbers of points with the newest one: the newest and the
// three sharing most move, the other six take part with constant poses.
TEST(MapOptimizerTest, TheFourKeyframesSharingMostPointsMove) {
  SyntheticMap s = MakeSyntheticMap(10, 0, 0, 0.0, 5);
  Map& map = *s.map;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int p = 0; p < 40; ++p) {
    map.addMapPoint(Eigen::Vector3d(0.15 * unit(random), 0.1 * unit(random), 0.0), p < 5);
  }
  auto observe = [&](int keyframe, int firstPoint, int lastPoint) {
    for (int p = firstPoint; p <= lastPoint; ++p) {
      const Eigen::Vector3d c =
          s.truePoses[keyframe - 1].transform(map.mMapPoints.at(ElementID(p, 0)).mPos);
      map.addMapPointObservation(ElementID(keyframe, 0), ElementID(p, 0), Eigen::Vector2d::Zero(),
                                 Eigen::Vector2d(c.x() / c.z(), c.y() / c.z()));
    }
  };
  observe(10, 1, 30);  // the newest keyframe sees points 1..30
  const int shared[9] = {25, 3, 28, 6, 9, 12, 15, 18, 21};  // keyframes 1..9
  for (int k = 1; k <= 9; ++k) observe(k, 1, shared[k - 1]);
  observe(5, 31, 40);  // points the newest keyframe does not see
  const MapOptimizer::Variables variables = MapOptimizer::SelectLocal(map);
  ASSERT_EQ(variables.mPoses.size(), 10u);
  for (int k = 1; k <= 10; ++k) {
    const bool moves = k == 10 || k == 3 || k == 1 || k == 9;
    EXPECT_EQ(variables.mPoses.at(ElementID(k, 0)).mConstant, !moves) << "keyframe " << k;
  }
  for (int p = 1; p <= 40; ++p) {
    // Fixed points (1..5) and points the newest keyframe does not see (31..40) are constant.
    EXPECT_EQ(variables.mPoints.at(ElementID(p, 0)).mConstant, p <= 5 || p > 30) << "point " << p;
  }
  EXPECT_EQ(variables.mTerms.size(), 30u + 25 + 3 + 28 + 6 + 9 + 12 + 15 + 18 + 21 + 10);
}

TEST(MapOptimizerTest, GlobalProblemPassesOverKeyframesWithoutObservations) {
  SyntheticMap s = MakeSyntheticMap(3, 10, 4, 0.0, 6);
  s.map->addKeyframe(s.truePoses[0], nullptr);
  MapOptimizer optimizer(MapOptimizer::kGlobalMode, true, 3.0, MakeCamera(), nullptr);
  ceres::Problem problem;
  MapOptimizer::Variables variables;
  optimizer.buildGlobalProblem(problem, *s.map, variables);
  EXPECT_EQ(problem.NumResidualBlocks(), 30);
  EXPECT_EQ(variables.mPoses.size(), 3u);
  EXPECT_EQ(problem.NumParameterBlocks(), 3 * 2 + 10);
  for (int p = 1; p <= 10; ++p) {
    EXPECT_EQ(problem.IsParameterBlockConstant(variables.mPoints.at(ElementID(p, 0)).mPosition.data()), p <= 4);
  }
  for (const auto& [id, pose] : variables.mPoses) {
    EXPECT_FALSE(problem.IsParameterBlockConstant(pose.mTranslation.data()));
    EXPECT_NE(problem.GetManifold(pose.mRotation.coeffs().data()), nullptr);
  }
}

// A point that lies behind one of its keyframes (a corrupt map) leaves that observation out; the
// solve still runs and prints nothing.
TEST(MapOptimizerTest, PointsBehindAKeyframeAreLeftOutAndNothingIsPrinted) {
  SyntheticMap s = MakeSyntheticMap(4, 30, 10, 0.5 / kFx, 7);
  Map& map = *s.map;
  map.mMapPoints.at(ElementID(15, 0)).mPos = Eigen::Vector3d(0.0, 0.0, -2.0);  // behind all four
  MapOptimizer optimizer(MapOptimizer::kLocalMode, true, 3.0, MakeCamera(), nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const MapOptimizer::Report report = optimizer.optimize(map);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(report.mSolved);
  EXPECT_EQ(report.mResiduals, 4u * 29u);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  for (const auto& [id, keyframe] : map.mKeyframes) {
    EXPECT_TRUE(keyframe.mPoseWorldToCamera.mRotation.coeffs().allFinite());
    EXPECT_TRUE(keyframe.mPoseWorldToCamera.mTranslation.allFinite());
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
