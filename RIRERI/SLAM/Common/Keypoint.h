#pragma once

#include <Eigen/Core>
#include <vector>

#include "OKAVision/Feature/BinaryDescriptor.h"

namespace RIRERI {
namespace SLAM {

// A corner of a keyframe's image with its descriptors. Plain value.
struct Keypoint {
  Eigen::Vector2d mPos = Eigen::Vector2d::Zero();  // pixels of pyramid level 0
  // The corner detector's integer score as a double; 1.0 for keypoints made from known target
  // points.
  double mCornerValue = 0.0;
  bool mIsObservation = false;  // the keypoint is the image of a map point
  std::vector<OKAVision::BinaryDescriptor> mDescriptors;
};

}  // namespace SLAM
}  // namespace RIRERI
