#pragma once

#include "RIRERI/SLAM/Common/Map.h"

namespace RIRERI {
namespace SLAM {

// Checks that every observation of every keyframe (whose observation and map point exist)
// agrees with its point: the point, taken into the keyframe's camera, projects (x/z, y/z)
// within `tolerance` of the observation's mPosInCam. A point at depth <= 0 in its keyframe or a
// non-finite projection fails. False for a map without keyframes. The caller holds the map's
// lock when other threads can change it.
bool verifyMap(const Map& map, double tolerance);

}  // namespace SLAM
}  // namespace RIRERI
