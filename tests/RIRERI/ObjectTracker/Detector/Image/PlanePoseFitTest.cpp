#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "OKAVision/Geometry/MirroredPlanePose.h"
#include "OKAVision/Geometry/PoseOptimizer.h"
#include "RIRERI/ObjectTracker/Detector/Image/PlanePoseFit.h"

namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3d;
using RIRERI::FitPlanePose;

constexpr double kPi = 3.14159265358979323846;
constexpr double kFocal = 600.0;             // pixels
constexpr double kThreshold = 4.0 / kFocal;  // the detector's inlier distance

struct Matches {
  std::vector<Eigen::Vector3d> points;
  std::vector<Eigen::Vector2d> observations;
};

// A target `side` metres square whose centre lies `distance` in front of the camera, tilted by
// `tilt` degrees about an axis at 30 degrees in the image plane.
SE3d TargetPose(double tilt, double distance) {
  const Eigen::Vector3d axis(std::cos(kPi / 6), std::sin(kPi / 6), 0.0);
  return SE3d(Eigen::Quaterniond(Eigen::AngleAxisd(tilt * kPi / 180.0, axis)),
              Eigen::Vector3d(0.004, -0.003, distance));
}

// `count` matches spread over the square [lo, hi]^2 of the plane, observed under `truth` with
// Gaussian noise of `noisePixels`.
Matches MakeMatches(const SE3d& truth, int count, double lo, double hi, double noisePixels,
                    unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> coordinate(lo, hi);
  std::normal_distribution<double> noise(0.0, noisePixels / kFocal);
  Matches m;
  for (int i = 0; i < count; ++i) {
    const Eigen::Vector3d p(coordinate(rng), coordinate(rng), 0.0);
    const Eigen::Vector3d q = truth.transform(p);
    m.points.push_back(p);
    m.observations.emplace_back(q.x() / q.z() + noise(rng), q.y() / q.z() + noise(rng));
  }
  return m;
}

// Mean distance in pixels between the projections of a 5 x 5 grid over the square [lo, hi]^2
// under the two poses (how the detector's accuracy is judged).
double GridError(const SE3d& a, const SE3d& b, double lo, double hi) {
  double sum = 0.0;
  int n = 0;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      const Eigen::Vector3d p(lo + (hi - lo) * i / 4, lo + (hi - lo) * j / 4, 0.0);
      const Eigen::Vector3d qa = a.transform(p);
      const Eigen::Vector3d qb = b.transform(p);
      sum += (qa.head<2>() / qa.z() - qb.head<2>() / qb.z()).norm() * kFocal;
      ++n;
    }
  }
  return sum / n;
}

SE3d Refined(const Matches& m, const SE3d& start) {
  OKAVision::PoseOptimizer optimizer;
  optimizer.optimize(m.points, m.observations, start);
  return optimizer.pose();
}

// Matches on one part of a small, tilted target fit two poses almost alike; refined from the
// wrong one, a plain refinement stays there, 5 to 25 pixels off over the whole target.
TEST(PlanePoseFitTest, SettlesInTheRightOfAPlanesTwoMinima) {
  for (const double tilt : {30.0, 40.0}) {
    for (const double distance : {0.4, 0.6}) {
      SCOPED_TRACE("tilt " + std::to_string(tilt) + " distance " + std::to_string(distance));
      const SE3d truth = TargetPose(tilt, distance);
      const Matches m = MakeMatches(truth, 40, -0.04, 0.02, 1.0, 3);
      const SE3d wrong =
          Refined(m, OKAVision::MirroredPlanePose(truth, Eigen::Vector3d(-0.01, -0.01, 0.0)));
      ASSERT_GT(GridError(wrong, truth, -0.1, 0.1), 5.0) << "not a second minimum";
      for (const SE3d& start : {wrong, truth}) {
        const std::optional<SE3d> fitted =
            FitPlanePose(m.points, m.observations, start, kThreshold);
        ASSERT_TRUE(fitted.has_value());
        EXPECT_LT(GridError(*fitted, truth, -0.1, 0.1), 1.5);
      }
    }
  }
}

// Within a homography's inlier distance, a few wrong matches on the far side of the target (a
// homography bends to them) pull a refinement that weighs every match several pixels off:
// their lever is long, the right matches' short.
TEST(PlanePoseFitTest, StrayMatchesFarFromTheRestDoNotPullThePose) {
  for (const int strays : {2, 3}) {
    SCOPED_TRACE(std::to_string(strays) + " strays");
    const SE3d truth = TargetPose(10.0, 0.12);
    Matches m = MakeMatches(truth, 80, -0.05, 0.0, 1.0, 5);
    for (int i = 0; i < strays; ++i) {
      const Eigen::Vector3d p(0.08 - 0.02 * i, 0.07, 0.0);
      const Eigen::Vector3d q = truth.transform(p);
      m.points.push_back(p);
      m.observations.push_back(q.head<2>() / q.z() + Eigen::Vector2d(150.0, 75.0) / kFocal);
    }
    ASSERT_GT(GridError(Refined(m, truth), truth, -0.05, 0.0), 3.0) << "the strays do not pull";
    const std::optional<SE3d> fitted = FitPlanePose(m.points, m.observations, truth, kThreshold);
    ASSERT_TRUE(fitted.has_value());
    EXPECT_LT(GridError(*fitted, truth, -0.05, 0.0), 0.5);
  }
}

TEST(PlanePoseFitTest, RefusesUnusableInput) {
  const SE3d truth = TargetPose(20.0, 0.5);
  const Matches m = MakeMatches(truth, 20, -0.05, 0.05, 0.5, 7);
  EXPECT_FALSE(FitPlanePose({}, {}, truth, kThreshold).has_value());
  std::vector<Eigen::Vector2d> fewer = m.observations;
  fewer.pop_back();
  EXPECT_FALSE(FitPlanePose(m.points, fewer, truth, kThreshold).has_value());
  // Observations from behind the camera: no candidate puts the plane in front.
  const SE3d behind(truth.mRotation, Eigen::Vector3d(0.0, 0.0, -0.5));
  std::vector<Eigen::Vector2d> behindObservations;
  for (const Eigen::Vector3d& p : m.points) {
    const Eigen::Vector3d q = behind.transform(p);
    behindObservations.push_back(q.head<2>() / q.z());
  }
  EXPECT_FALSE(FitPlanePose(m.points, behindObservations, behind, kThreshold).has_value());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
