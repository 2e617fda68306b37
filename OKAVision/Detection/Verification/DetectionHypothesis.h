#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <array>
#include <memory>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Renderer/ObjectModel.h"

namespace OKAVision {

// A rigid transform: rotation (unit quaternion) then translation.
struct HypothesisPose {
  Eigen::Quaternionf rotation = Eigen::Quaternionf::Identity();
  Eigen::Vector3f translation = Eigen::Vector3f::Zero();
};

// A candidate pose of a CAD object in one frame. The composed pose (what consumers use) is
// mOffsetPose applied after mPose.
struct DetectionHypothesis {
  std::shared_ptr<const ObjectModel<float>> mObjectModel;  // its name is the template class id
  HypothesisPose mPose;        // object to camera
  HypothesisPose mOffsetPose;  // applied after mPose; identity from every producer
  float mScore = 0.0f;         // similarity in percent; 1 from the tracker
  // The hypothesis verifier's score before it weighs a textured mesh by its print (its mScore
  // when the print is not checked); 0 from every other producer.
  float mEdgeScore = 0.0f;
  // The hypothesis verifier found the mesh's print agreeing with the frame at mPose (at least
  // the edge tracker's mMinPrintAgreement); false from every other producer.
  bool mPrintAgrees = false;
  std::array<int32, 4> mBox{0, 0, 0, 0};  // x, y, width, height in level-0 pixels
  bool mFlag = false;          // copied, never read

  // mOffsetPose after mPose: q = q_offset q_pose, t = R(q_offset) t_pose + t_offset.
  HypothesisPose composedPose() const {
    HypothesisPose pose;
    pose.rotation = mOffsetPose.rotation * mPose.rotation;
    pose.translation = mOffsetPose.rotation * mPose.translation + mOffsetPose.translation;
    return pose;
  }
};

}  // namespace OKAVision
