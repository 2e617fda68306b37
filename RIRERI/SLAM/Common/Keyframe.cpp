/*
 * Keeps a keyframe's two poses inverse to each other. Construction and setPose derive the
 * camera-to-world pose from the world-to-camera one, and both copy paths go through them. The
 * pyramid is shared and the copy starts with no keypoints.
 */
#include "RIRERI/SLAM/Common/Keyframe.h"

#include <utility>

namespace RIRERI {
namespace SLAM {

Keyframe::Keyframe(const ElementID& id, const OKAVision::SE3d& poseWorldToCamera,
                   std::shared_ptr<OKAVision::GrayImagePyramid> imagePyramid)
    : mID(id),
      mPoseWorldToCamera(poseWorldToCamera),
      mPoseCameraToWorld(poseWorldToCamera.inverse()),
      mImagePyramid(std::move(imagePyramid)) {}

// Delegating to the three-argument constructor is what leaves mKeypoints empty in every copy.
Keyframe::Keyframe(const Keyframe& other)
    : Keyframe(other.mID, other.mPoseWorldToCamera, other.mImagePyramid) {}

Keyframe& Keyframe::operator=(const Keyframe& other) {
  if (this != &other) {
    mID = other.mID;
    setPose(other.mPoseWorldToCamera);
    mImagePyramid = other.mImagePyramid;
    // Cleared so that an assigned keyframe matches a copy-constructed one, which also starts
    // without keypoints.
    mKeypoints.clear();
  }
  return *this;
}

void Keyframe::setPose(const OKAVision::SE3d& poseWorldToCamera) {
  mPoseWorldToCamera = poseWorldToCamera;
  mPoseCameraToWorld = poseWorldToCamera.inverse();
}

}  // namespace SLAM
}  // namespace RIRERI
