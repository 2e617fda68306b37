/*
 * Checks that a map agrees with its own observations. For each keyframe, it walks that keyframe's
 * observation ids to the observation and then to the observed point. It moves the point into the
 * camera with the keyframe's world-to-camera pose and compares the normalised projection with the
 * stored position. Dangling ids are skipped, not failed.
 */
#include "RIRERI/SLAM/Mapper/MapVerification.h"

namespace RIRERI {
namespace SLAM {

bool verifyMap(const Map& map, double tolerance) {
  // A map without keyframes counts as invalid rather than trivially valid.
  if (map.mKeyframes.empty()) return false;
  bool valid = true;
  for (const auto& keyframeEntry : map.mKeyframes) {
    const auto observations = map.mKeyframeToObservations.find(keyframeEntry.first);
    if (observations == map.mKeyframeToObservations.end()) continue;
    for (const ElementID& observationID : observations->second) {
      const auto observation = map.mMapPointObservations.find(observationID);
      if (observation == map.mMapPointObservations.end()) continue;
      const auto point = map.mMapPoints.find(observation->second.mMapPointID);
      if (point == map.mMapPoints.end()) continue;
      const Eigen::Vector3d p = keyframeEntry.second.mPoseWorldToCamera.transform(point->second.mPos);
      // A point at or behind the camera fails before dividing by z; a NaN z also fails here.
      bool agrees = p.z() > 0.0;
      if (agrees) {
        const Eigen::Vector2d projection(p.x() / p.z(), p.y() / p.z());
        // A NaN projection gives a NaN norm, and the comparison is then false, so non-finite
        // results fail too.
        agrees = (projection - observation->second.mPosInCam).norm() <= tolerance;
      }
      if (!agrees) {
        valid = false;
        break;  // the keyframe has failed; the others are still checked
      }
    }
  }
  return valid;
}

}  // namespace SLAM
}  // namespace RIRERI
