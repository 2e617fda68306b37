#pragma once

#include "OKAVision/Geometry/SE3.h"
#include "RIRERI/SLAM/Common/Keyframe.h"
#include "RIRERI/SLAM/Common/Map.h"

namespace RIRERI {
namespace SLAM {

// When a tracked pose is far enough from a map's newest keyframe to make a new keyframe: the
// camera centre moved more than mMinDistance times the keyframe's scene depth (the median depth
// of the points it observes), or the camera turned more than mMinAngleDegrees. The distance is
// relative so that a camera sliding sideways close to the scene makes keyframes as often as one
// sliding as far across the view farther away; at depth 1 it is mMinDistance map units. Exactly
// at either limit is not enough. Plain value.
struct KeyframeCandidateCriteria {
  // Scene depth of a keyframe that observes no point in front of it.
  static constexpr double kDepthWithoutPoints = 1.0;

  // A keyframe per 0.15 of the scene depth: with keyframes much farther apart, a recording that
  // turns away from the image target at a moderate pace outruns the mapper (the map's edge thins
  // to a few points and the tracked pose drifts by several per cent of the depth).
  double mMinDistance = 0.15;
  double mMinAngleDegrees = 5.0;

  // The test against one keyframe whose scene depth is `sceneDepth`; `poseWorldToCamera` is the
  // tracked pose.
  bool isNewKeyframe(const Keyframe& keyframe, const OKAVision::SE3d& poseWorldToCamera,
                     double sceneDepth) const;

  // The test against the map's newest keyframe (mLastKeyframeID) at its scene depth; false when
  // the map does not hold it. The caller holds the map lock when other threads can change the
  // map.
  bool isNewKeyframe(const Map& map, const OKAVision::SE3d& poseWorldToCamera) const;
};

}  // namespace SLAM
}  // namespace RIRERI
