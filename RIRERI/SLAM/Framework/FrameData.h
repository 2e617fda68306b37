#pragma once

#include <memory>

#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {
namespace SLAM {

// One camera frame as the SLAM nodes see it. Copies share the pyramid, which is read-only.
struct FrameData {
  ElementID mFrameID;  // invalid in a default record
  std::shared_ptr<OKAVision::GrayImagePyramid> mImagePyramid;  // the camera node's pyramid
  // World-to-camera pose of the map when the object tracker tracked it in this frame, else the
  // identity.
  OKAVision::SE3d mPosePrior;
};

}  // namespace SLAM
}  // namespace RIRERI
