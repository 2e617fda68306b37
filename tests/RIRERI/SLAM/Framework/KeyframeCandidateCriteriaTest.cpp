#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

#include "RIRERI/SLAM/Framework/KeyframeCandidateCriteria.h"

namespace RIRERI {
namespace SLAM {
namespace {
namespace OKAAPI_TEST_UNIT {

using OKAVision::SE3d;

constexpr double kPi = 3.14159265358979323846;

// A camera at `centre` turned by `degrees` about an axis, as a world-to-camera pose.
SE3d CameraAt(const Eigen::Vector3d& centre, double degrees, const Eigen::Vector3d& axis) {
  const Eigen::Quaterniond rotation(Eigen::AngleAxisd(degrees * kPi / 180.0, axis.normalized()));
  return SE3d(rotation, -(rotation * centre));
}

TEST(KeyframeCandidateCriteriaTest, MovesAndTurnsBeyondTheLimitsMakeCandidates) {
  const SE3d keyframePose = CameraAt(Eigen::Vector3d(0.1, -0.2, -0.5), 10.0, Eigen::Vector3d(1, 2, 3));
  const Keyframe keyframe(ElementID(1, 0), keyframePose, nullptr);
  const KeyframeCandidateCriteria criteria;
  struct Case {
    Eigen::Vector3d offset;
    double extraDegrees;
    bool candidate;
  };
  const Case cases[] = {
      {Eigen::Vector3d::Zero(), 0.0, false},
      {Eigen::Vector3d(0.14, 0.0, 0.0), 0.0, false},
      {Eigen::Vector3d(0.0, 0.16, 0.0), 0.0, true},
      {Eigen::Vector3d(0.09, 0.0, -0.1201), 0.0, true},  // 0.1501 away
      {Eigen::Vector3d::Zero(), 4.9, false},
      {Eigen::Vector3d::Zero(), 5.1, true},
      {Eigen::Vector3d::Zero(), -5.1, true},
      {Eigen::Vector3d(0.1, 0.1, 0.0), 4.0, false},
  };
  for (const Case& c : cases) {
    const Eigen::Quaterniond extra(
        Eigen::AngleAxisd(c.extraDegrees * kPi / 180.0, Eigen::Vector3d(0, 1, 0)));
    const Eigen::Quaterniond rotation = extra * keyframePose.mRotation;
    const Eigen::Vector3d centre = keyframe.mPoseCameraToWorld.mTranslation + c.offset;
    const SE3d pose(rotation, -(rotation * centre));
    EXPECT_EQ(criteria.isNewKeyframe(keyframe, pose, 1.0), c.candidate)
        << "offset " << c.offset.transpose() << ", turn " << c.extraDegrees;
  }
}

TEST(KeyframeCandidateCriteriaTest, ExactlyAtTheLimitsIsNoCandidate) {
  // Axis-aligned so that the distance and the angle are exact in doubles.
  const Keyframe keyframe(ElementID(1, 0), SE3d(), nullptr);
  const KeyframeCandidateCriteria criteria;
  EXPECT_FALSE(criteria.isNewKeyframe(keyframe, SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.0, 0.0, 0.15)), 1.0));
  EXPECT_TRUE(criteria.isNewKeyframe(keyframe, SE3d(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.0, 0.0, 0.1500001)), 1.0));
  const KeyframeCandidateCriteria wide{0.25, 90.0};
  const Eigen::Quaterniond quarterTurn(std::sqrt(0.5), 0.0, std::sqrt(0.5), 0.0);
  EXPECT_FALSE(wide.isNewKeyframe(keyframe, SE3d(quarterTurn, Eigen::Vector3d::Zero()), 1.0));
}

// A keyframe at the origin looking along +z at points `depth` ahead: a camera sliding sideways
// by `slide` (no turn) is a candidate past 0.15 of the scene depth, so a slide close to the
// scene makes keyframes as a longer one farther away does.
TEST(KeyframeCandidateCriteriaTest, TheDistanceLimitIsAShareOfTheKeyframesSceneDepth) {
  const KeyframeCandidateCriteria criteria;
  struct Case {
    double depth;  // of the keyframe's points; 0: it observes none
    double slide;
    bool candidate;
  };
  const Case cases[] = {
      {0.3, 0.05, true},    // 5 cm at 0.3 m: past 4.5 cm
      {0.3, 0.04, false},
      {0.3, 0.15, true},
      {1.0, 0.05, false},   // the same slide 1 m from the scene
      {1.0, 0.16, true},
      {2.0, 0.29, false},   // limit 0.3 m
      {2.0, 0.31, true},
      {0.0, 0.14, false},   // no points: 0.15 map units
      {0.0, 0.16, true},
  };
  for (const Case& c : cases) {
    Map map(0, "m");
    const ElementID keyframe = map.addKeyframe(SE3d(), nullptr);
    if (c.depth > 0.0) {
      // Points around the given depth (median exactly that), one behind the camera ignored.
      for (double z : {c.depth * 0.9, c.depth, c.depth * 1.2, -0.5}) {
        const ElementID point = map.addMapPoint(Eigen::Vector3d(0.01, -0.02, z), false);
        map.addMapPointObservation(keyframe, point, Eigen::Vector2d::Zero(),
                                   Eigen::Vector2d::Zero());
      }
    }
    const Eigen::Vector3d centre(c.slide, 0.0, 0.0);
    const SE3d pose(Eigen::Quaterniond::Identity(), -centre);
    EXPECT_EQ(criteria.isNewKeyframe(map, pose), c.candidate)
        << "depth " << c.depth << ", slide " << c.slide;
  }
}

TEST(KeyframeCandidateCriteriaTest, AMapWithoutItsNewestKeyframeHasNoCandidate) {
  Map map(0, "map");
  const KeyframeCandidateCriteria criteria;
  const SE3d far(Eigen::Quaterniond::Identity(), Eigen::Vector3d(5.0, 0.0, 0.0));
  EXPECT_FALSE(criteria.isNewKeyframe(map, far));
  map.addKeyframe(SE3d(), nullptr);
  EXPECT_TRUE(criteria.isNewKeyframe(map, far));
  map.mLastKeyframeID.mID = 7;
  EXPECT_FALSE(criteria.isNewKeyframe(map, far));
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
}  // namespace SLAM
}  // namespace RIRERI
