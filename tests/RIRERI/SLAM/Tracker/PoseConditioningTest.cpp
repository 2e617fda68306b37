#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <vector>

#include "RIRERI/SLAM/Tracker/PoseConditioning.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

// Inlier correspondences of a grid of `side` x `side` world points spanning `extent` metres on
// the plane z = 0, centred at the origin.
std::vector<MapPointCorrespondence> Grid(int side, double extent) {
  std::vector<MapPointCorrespondence> correspondences;
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      MapPointCorrespondence c;
      c.mMapPoint.mPos = Eigen::Vector3d(extent * (i / (side - 1.0) - 0.5),
                                         extent * (j / (side - 1.0) - 0.5), 0.0);
      c.mInlier = true;
      correspondences.push_back(c);
    }
  }
  return correspondences;
}

// A camera `depth` metres in front of the plane, looking at it, a little turned.
OKAVision::SE3d Camera(double depth) {
  const Eigen::Quaterniond turn(Eigen::AngleAxisd(0.1, Eigen::Vector3d(0.3, 1.0, 0.2).normalized()));
  return OKAVision::SE3d(turn, Eigen::Vector3d(0.01, -0.02, depth));
}

TEST(PoseConditioningTest, AWideViewIsWellDeterminedAndASmallDistantPatchIsNot) {
  struct Case {
    const char* name;
    double extent;  // metres
    double depth;   // metres
    bool determined;  // within 2 % of depth and 1 degree per pixel
  };
  const Case cases[] = {
      {"desk at arm's length", 0.4, 0.4, true},
      {"the same, ten times larger and further", 4.0, 4.0, true},
      {"a 3 cm patch at 1 m", 0.03, 1.0, false},
      {"a 10 cm patch at 3 m", 0.1, 3.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto conditioning = measurePoseConditioning(Grid(10, c.extent), Camera(c.depth), 500.0, 500.0);
    ASSERT_TRUE(conditioning.has_value());
    const bool determined =
        conditioning->centreDepthFraction < 0.02 && conditioning->rotationDegrees < 1.0;
    EXPECT_EQ(determined, c.determined)
        << conditioning->centreDepthFraction << " " << conditioning->rotationDegrees;
  }
}

TEST(PoseConditioningTest, DeviationsShrinkWithTheSquareRootOfTheInlierCountAndScaleWithTheScene) {
  const std::vector<MapPointCorrespondence> once = Grid(8, 0.3);
  std::vector<MapPointCorrespondence> fourTimes;
  for (int k = 0; k < 4; ++k) fourTimes.insert(fourTimes.end(), once.begin(), once.end());
  const auto a = measurePoseConditioning(once, Camera(0.5), 600.0, 600.0);
  const auto b = measurePoseConditioning(fourTimes, Camera(0.5), 600.0, 600.0);
  ASSERT_TRUE(a && b);
  EXPECT_NEAR(b->centreDepthFraction, a->centreDepthFraction / 2.0, 1e-9);
  EXPECT_NEAR(b->rotationDegrees, a->rotationDegrees / 2.0, 1e-9);
  // The same view of a scene twice the size: the same shares and angles.
  std::vector<MapPointCorrespondence> doubled = once;
  for (MapPointCorrespondence& c : doubled) c.mMapPoint.mPos *= 2.0;
  OKAVision::SE3d far = Camera(0.5);
  far.mTranslation *= 2.0;
  const auto d = measurePoseConditioning(doubled, far, 600.0, 600.0);
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->centreDepthFraction, a->centreDepthFraction, 1e-9);
  EXPECT_NEAR(d->rotationDegrees, a->rotationDegrees, 1e-9);
}

TEST(PoseConditioningTest, OutliersPointsBehindAndTooFewInliersAreHandled) {
  std::vector<MapPointCorrespondence> grid = Grid(6, 0.3);
  const auto all = measurePoseConditioning(grid, Camera(0.5), 600.0, 600.0);
  // Outliers and points behind the camera do not count.
  for (MapPointCorrespondence c : Grid(6, 0.3)) {
    c.mInlier = false;
    c.mMapPoint.mPos.x() += 0.01;
    grid.push_back(c);
  }
  MapPointCorrespondence behind;
  behind.mMapPoint.mPos = Eigen::Vector3d(0.0, 0.0, -2.0);
  behind.mInlier = true;
  grid.push_back(behind);
  const auto mixed = measurePoseConditioning(grid, Camera(0.5), 600.0, 600.0);
  ASSERT_TRUE(all && mixed);
  EXPECT_DOUBLE_EQ(mixed->centreDepthFraction, all->centreDepthFraction);
  // Two points, or one point many times, cannot determine a pose.
  const std::vector<MapPointCorrespondence> four = Grid(2, 0.3);
  const std::vector<MapPointCorrespondence> two(four.begin(), four.begin() + 2);
  EXPECT_FALSE(measurePoseConditioning(two, Camera(0.5), 600.0, 600.0).has_value());
  const std::vector<MapPointCorrespondence> same(20, four.front());
  EXPECT_FALSE(measurePoseConditioning(same, Camera(0.5), 600.0, 600.0).has_value());
  EXPECT_FALSE(measurePoseConditioning({}, Camera(0.5), 600.0, 600.0).has_value());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
