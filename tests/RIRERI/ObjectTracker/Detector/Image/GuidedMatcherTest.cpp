#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <unordered_map>
#include <vector>

#include "RIRERI/ObjectTracker/Detector/Image/GuidedMatcher.h"
#include "support/RandomDescriptors.h"

namespace RIRERI {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::BinaryDescriptor;
using okaapi_test::Flipped;
using okaapi_test::RandomDescriptor;

// A target plane of 0.2 x 0.16 units seen head-on: plane (x, y) lands on normalised
// ((x - 0.1) * 2, (y - 0.08) * 2), i.e. 1200 frame pixels per unit with fx 600 around the centre
// of a 640 x 480 frame.
class GuidedMatcherFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mCamera.setIntrinsics(640, 480, 600.0, 600.0, 320.0, 240.0);
    mHomography << 2.0, 0.0, -0.2, 0.0, 2.0, -0.16, 0.0, 0.0, 1.0;
    // Level 0 is described at 1200 view pixels per unit (the frame's scale), level 1 at 600.
    mLevelScales = {{0, 1200.0}, {1, 600.0}};
  }

  Eigen::Vector2d pixelOf(const Eigen::Vector2d& plane) const {
    const Eigen::Vector3d n = mHomography * plane.homogeneous();
    return mCamera.normalizedToPixel(n.head<2>() / n.z());
  }

  TargetKeypoint keypoint(const Eigen::Vector2d& plane, int level) {
    TargetKeypoint k;
    k.mObjPos = plane;
    k.mLevel = level;
    k.mDescriptor = RandomDescriptor(mRandom);
    return k;
  }

  OKAVision::CameraD mCamera;
  Eigen::Matrix3d mHomography;
  std::unordered_map<OKAVision::int32, double> mLevelScales;
  std::mt19937_64 mRandom{7};
};

TEST_F(GuidedMatcherFixture, PairsEachKeypointWithTheCloseCornerOfItsDescriptorAndScale) {
  std::vector<TargetKeypoint> keypoints;
  for (int i = 0; i < 4; ++i) keypoints.push_back(keypoint({0.03 + 0.04 * i, 0.05}, 0));
  keypoints.push_back(keypoint({0.05, 0.12}, 1));  // described at half the frame's scale
  std::vector<BinaryDescriptor> descriptors;
  std::vector<GuidedMatcher::Corner> corners;
  // 0: keypoint 0, 3 px off, 20 bits apart; 1: a 60-bit-off decoy nearer to keypoint 0.
  descriptors.push_back(Flipped(keypoints[0].mDescriptor, 20));
  descriptors.push_back(Flipped(keypoints[0].mDescriptor, 60));
  // 2: keypoint 1 but 12 px away (outside the radius); 3: keypoint 2, too different (80 bits).
  descriptors.push_back(keypoints[1].mDescriptor);
  descriptors.push_back(Flipped(keypoints[2].mDescriptor, 80));
  // 4: keypoint 3 found on level 1 (the target at 600 pixels per unit there: wrong scale).
  descriptors.push_back(keypoints[3].mDescriptor);
  // 5: keypoint 4 found on level 1, where its view's scale is right.
  descriptors.push_back(Flipped(keypoints[4].mDescriptor, 5));
  corners.push_back({pixelOf(keypoints[0].mObjPos) + Eigen::Vector2d(3.0, 0.0), 1.0, nullptr});
  corners.push_back({pixelOf(keypoints[0].mObjPos) + Eigen::Vector2d(0.0, 1.0), 1.0, nullptr});
  corners.push_back({pixelOf(keypoints[1].mObjPos) + Eigen::Vector2d(12.0, 0.0), 1.0, nullptr});
  corners.push_back({pixelOf(keypoints[2].mObjPos), 1.0, nullptr});
  corners.push_back({pixelOf(keypoints[3].mObjPos), 2.0, nullptr});
  corners.push_back({pixelOf(keypoints[4].mObjPos) + Eigen::Vector2d(-1.0, 1.5), 2.0, nullptr});
  for (std::size_t i = 0; i < corners.size(); ++i) corners[i].mDescriptor = &descriptors[i];

  GuidedMatcher matcher;
  matcher.setCorners(corners, 640, 480);
  std::size_t searched = 0;
  const std::vector<GuidedMatcher::Pair> pairs =
      matcher.match(keypoints, mLevelScales, mHomography, mCamera, 8.0, 1.5, 65, &searched);
  // Every keypoint lies in the frame with a level of its view's scale searched.
  EXPECT_EQ(searched, keypoints.size());
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].mKeypoint, 0u);
  EXPECT_EQ(pairs[0].mCorner, 0u);
  EXPECT_EQ(pairs[0].mDistance, 20u);
  EXPECT_EQ(pairs[1].mKeypoint, 4u);
  EXPECT_EQ(pairs[1].mCorner, 5u);

  // A wider search reaches the corner 12 px away.
  const auto wide = matcher.match(keypoints, mLevelScales, mHomography, mCamera, 13.0, 1.5, 65);
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[1].mKeypoint, 1u);
  EXPECT_EQ(wide[1].mCorner, 2u);
}

TEST_F(GuidedMatcherFixture, ACornerKeepsOnlyItsClosestKeypoint) {
  // Two keypoints of the same spot described at two sizes within the tolerance, one corner.
  mLevelScales[2] = 1000.0;
  std::vector<TargetKeypoint> keypoints = {keypoint({0.1, 0.08}, 0), keypoint({0.1, 0.08}, 2)};
  keypoints[1].mDescriptor = Flipped(keypoints[0].mDescriptor, 30);
  const BinaryDescriptor seen = Flipped(keypoints[0].mDescriptor, 40);  // 10 bits from keypoint 1
  GuidedMatcher matcher;
  matcher.setCorners({{pixelOf({0.1, 0.08}), 1.0, &seen}}, 640, 480);
  const auto pairs = matcher.match(keypoints, mLevelScales, mHomography, mCamera, 4.0, 1.5, 65);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].mKeypoint, 1u);
  EXPECT_EQ(pairs[0].mDistance, 10u);
}

TEST_F(GuidedMatcherFixture, UnusableInputGivesNoPairs) {
  const std::vector<TargetKeypoint> keypoints = {keypoint({0.1, 0.08}, 0),
                                                 keypoint({0.1, 0.08}, 9)};
  const BinaryDescriptor same = keypoints[0].mDescriptor;
  GuidedMatcher matcher;
  // Corners outside the frame or without a descriptor are never paired.
  matcher.setCorners({{pixelOf({0.1, 0.08}), 1.0, nullptr},
                      {Eigen::Vector2d(-3.0, 5.0), 1.0, &same},
                      {Eigen::Vector2d(std::nan(""), 5.0), 1.0, &same}},
                     640, 480);
  EXPECT_TRUE(matcher.match(keypoints, mLevelScales, mHomography, mCamera, 8.0, 1.5, 65).empty());

  matcher.setCorners({{pixelOf({0.1, 0.08}), 1.0, &same}}, 640, 480);
  Eigen::Matrix3d broken = mHomography;
  broken(0, 0) = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(matcher.match(keypoints, mLevelScales, broken, mCamera, 8.0, 1.5, 65).empty());
  EXPECT_TRUE(matcher.match(keypoints, mLevelScales, Eigen::Matrix3d::Zero(), mCamera, 8.0, 1.5, 65)
                  .empty());
  EXPECT_TRUE(matcher.match(keypoints, mLevelScales, mHomography, mCamera, 0.0, 1.5, 65).empty());
  // Keypoint 1's level has no known scale; keypoint 0 is paired.
  EXPECT_EQ(matcher.match(keypoints, mLevelScales, mHomography, mCamera, 8.0, 1.5, 65).size(), 1u);

  GuidedMatcher empty;
  EXPECT_TRUE(empty.match(keypoints, mLevelScales, mHomography, mCamera, 8.0, 1.5, 65).empty());
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace RIRERI
