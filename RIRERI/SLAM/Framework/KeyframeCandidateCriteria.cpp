/*
 * Implements the keyframe tests. A move of the camera centre scaled by scene depth is tried first,
 * then the rotation from the keyframe. The map overload looks up the newest keyframe and its
 * median point depth and delegates.
 */
#include "RIRERI/SLAM/Framework/KeyframeCandidateCriteria.h"

#include <cmath>

#include "RIRERI/SLAM/Common/MapHelper.h"

namespace RIRERI {
namespace SLAM {

bool KeyframeCandidateCriteria::isNewKeyframe(const Keyframe& keyframe,
                                              const OKAVision::SE3d& poseWorldToCamera,
                                              double sceneDepth) const {
  const Eigen::Vector3d centre = poseWorldToCamera.inverse().mTranslation;
  // Example: depth 2 with mMinDistance 0.15 needs a move above 0.3.
  if ((centre - keyframe.mPoseCameraToWorld.mTranslation).norm() > mMinDistance * sceneDepth) {
    return true;
  }
  const Eigen::Quaterniond turn =
      poseWorldToCamera.mRotation.conjugate() * keyframe.mPoseWorldToCamera.mRotation;
  // The relative rotation's angle is 2·atan2(|v|, |w|); taking |w| chooses the shorter of the two
  // equal turns, so the angle lies in [0, 180].
  const double angleDegrees =
      2.0 * std::atan2(turn.vec().norm(), std::abs(turn.w())) * 180.0 / 3.14159265358979323846;
  return angleDegrees > mMinAngleDegrees;
}

bool KeyframeCandidateCriteria::isNewKeyframe(const Map& map,
                                              const OKAVision::SE3d& poseWorldToCamera) const {
  const auto found = map.mKeyframes.find(map.mLastKeyframeID);
  if (found == map.mKeyframes.end()) return false;
  const double depth =
      MapHelper::medianPointDepth(map, found->second).value_or(kDepthWithoutPoints);
  return isNewKeyframe(found->second, poseWorldToCamera, depth);
}

}  // namespace SLAM
}  // namespace RIRERI
