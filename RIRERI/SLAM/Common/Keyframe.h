#pragma once

#include <memory>
#include <vector>

#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/SLAM/Common/ElementID.h"
#include "RIRERI/SLAM/Common/Keypoint.h"

namespace RIRERI {
namespace SLAM {

// A camera frame kept in a map: its pose, its grey image pyramid (shared with the frame it was
// made from, read-only) and its keypoints.
//
// Invariant: mPoseCameraToWorld is the inverse of mPoseWorldToCamera; change the pose only with
// setPose. Copying (construction and assignment) takes the id and the pose, recomputes the
// inverse and shares the pyramid, but NOT the keypoints: a copy starts with an empty keypoint
// list (Map::operator= copies keypoint lists explicitly). Moves keep everything.
class Keyframe {
 public:
  // The invalid id, identity poses, no pyramid, no keypoints.
  Keyframe() = default;
  Keyframe(const ElementID& id, const OKAVision::SE3d& poseWorldToCamera,
           std::shared_ptr<OKAVision::GrayImagePyramid> imagePyramid);

  Keyframe(const Keyframe& other);
  Keyframe& operator=(const Keyframe& other);
  Keyframe(Keyframe&&) = default;
  Keyframe& operator=(Keyframe&&) = default;
  ~Keyframe() = default;

  // Stores the pose and recomputes mPoseCameraToWorld.
  void setPose(const OKAVision::SE3d& poseWorldToCamera);

  ElementID mID;
  OKAVision::SE3d mPoseWorldToCamera;
  OKAVision::SE3d mPoseCameraToWorld;  // its translation is the camera centre in the world
  std::shared_ptr<OKAVision::GrayImagePyramid> mImagePyramid;
  std::vector<Keypoint> mKeypoints;
};

}  // namespace SLAM
}  // namespace RIRERI
