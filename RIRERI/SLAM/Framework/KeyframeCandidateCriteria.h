#pragma once

#include "OKAVision/Geometry/SE3.h"
#include "RIRERI/SLAM/Common/Keyframe.h"
#include "RIRERI/SLAM/Common/Map.h"

namespace RIRERI {
namespace SLAM {

// When a tracked pose is far enough from a map's newest keyframe to make a new keyframe: the
// camera centre moved more than mMinDistance (map units) or the camera turned more than
// mMinAngleDegrees. Exactly at either limit is not enough. Plain value.
struct KeyframeCandidateCriteria {
  double mMinDistance = 0.25;
  double mMinAngleDegrees = 5.0;

  // The test against one keyframe; `poseWorldToCamera` is the tracked pose.
  bool isNewKeyframe(const Keyframe& keyframe, const OKAVision::SE3d& poseWorldToCamera) const;

  // The test against the map's newest keyframe (mLastKeyframeID); false when the map does not
  // hold it. The caller holds the map lock when other threads can change the map.
  bool isNewKeyframe(const Map& map, const OKAVision::SE3d& poseWorldToCamera) const;
};

}  // namespace SLAM
}  // namespace RIRERI
