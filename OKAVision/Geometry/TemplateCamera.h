#pragma once

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"

namespace OKAVision {
namespace Linemod {

// The pinhole camera a template class was rendered with. Resolution, focal length and principal
// point are stored; the inverse focal length and K follow from them (updateDerived).
struct TemplateCamera {
  Eigen::Vector2i mResolution = Eigen::Vector2i::Zero();
  Eigen::Vector2f mFocalLength = Eigen::Vector2f::Zero();
  Eigen::Vector2f mInverseFocalLength = Eigen::Vector2f::Zero();
  Eigen::Vector2f mPrincipalPoint = Eigen::Vector2f::Zero();
  Eigen::Matrix3f mIntrinsicMatrix = Eigen::Matrix3f::Identity();  // [fx 0 cx; 0 fy cy; 0 0 1]

  // A camera of the given size and intrinsics with its derived members set.
  static TemplateCamera make(int32 width, int32 height, float fx, float fy, float cx, float cy);

  // Sets the inverse focal lengths (1/fx, 1/fy) and K from the stored members.
  void updateDerived();
};

}  // namespace Linemod
}  // namespace OKAVision
