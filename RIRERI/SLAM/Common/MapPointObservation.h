#pragma once

#include <Eigen/Core>
#include <vector>

#include "OKAVision/Feature/BinaryDescriptor.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {
namespace SLAM {

// One map point seen in one keyframe. Plain value.
struct MapPointObservation {
  ElementID mID;
  ElementID mMapPointID;
  ElementID mKeyframeID;
  Eigen::Vector2d mPosInImage = Eigen::Vector2d::Zero();  // pixels of the keyframe's level 0
  Eigen::Vector2d mPosInCam = Eigen::Vector2d::Zero();    // undistorted x/z, y/z
  bool mConstant = false;
  std::vector<OKAVision::BinaryDescriptor> mDescriptors;
};

}  // namespace SLAM
}  // namespace RIRERI
