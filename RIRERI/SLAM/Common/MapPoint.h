#pragma once

#include <Eigen/Core>

#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {
namespace SLAM {

// A 3-D point of a map, in world (target) coordinates. Plain value.
struct MapPoint {
  ElementID mID;
  Eigen::Vector3d mPos = Eigen::Vector3d::Zero();
  // Made from the target's known points; bundle adjustment holds such points constant.
  bool mFixed = false;
  bool mAuxFlag = false;  // stored and copied; nothing sets it
  // The keyframe and observation of the point's first observation; invalid until the creator
  // sets them.
  ElementID mReferenceKeyframeID;
  ElementID mReferenceObservationID;
};

}  // namespace SLAM
}  // namespace RIRERI
