#pragma once

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTarget.h"
#include "OKAVision/Image/PyramidScales.h"
#include "RIRERI/ObjectTracker/Framework/TargetMetaInfo.h"

namespace RIRERI {

class QRCodeTargetDetectableData;

// The part of a QR-code target that the tracker needs, derived from its detectable data by
// fillFrom(). Owned by the TargetManager through a shared pointer; read-only after loading.
class QRCodeTargetTrackableData {
 public:
  QRCodeTargetTrackableData(OKAVision::uint8 numLevels, double downScale);

  // Fills the template pyramid (BuildImagePyramid of the code picture with the number of levels
  // and the fixed factor 0.5), the camera of the code picture (unit focal lengths, principal
  // point at the picture centre, no distortion), the picture centre, size (1, 1), physical size
  // and the shared model. Keeps mName.
  void fillFrom(const QRCodeTargetDetectableData& detectable);

  OKAVision::int32 mType = kTargetQRCode;
  std::string mName = "Default";
  Eigen::Vector2d mSize = Eigen::Vector2d::Zero();
  Eigen::Vector2d mPhysicalSize = Eigen::Vector2d::Zero();
  Eigen::Vector2d mReserved0 = Eigen::Vector2d::Zero();
  Eigen::Vector2d mReserved1 = Eigen::Vector2d::Zero();
  Eigen::Vector2d mImageCenter = Eigen::Vector2d::Zero();  // code picture centre, pixels
  std::unique_ptr<PyramidScales> mScales;
  std::vector<OKAVision::GrayImage> mTemplatePyramid;  // level 0 the code picture
  std::shared_ptr<const QRCodeTargetVer2::QRCodeTarget> mModel;
  OKAVision::uint8 mNumLevels;
  double mDownScale;
  OKAVision::CameraD mCamera;  // camera of the code picture
  OKAVision::int64 mReserved = 0;
};

}  // namespace RIRERI
