#pragma once

#include <memory>

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Framework/QRCodeTarget.h"
#include "RIRERI/ObjectTracker/Framework/Target.h"

namespace RIRERI {

// A QR-code target as read from its files (QRCodeTargetReader.h): the part the detector needs.
// Filled once by readQRCodeTarget, then only read (by the detector's worker thread too).
class QRCodeTargetDetectableData : public Target {
 public:
  TargetType getType() const override { return kTargetQRCode; }

  OKAVision::GrayImage mImage;                           // the code picture
  Eigen::Vector2d mPhysicalSize = Eigen::Vector2d::Zero();  // metres: width, height
  OKAVision::int32 mPixelsPerBlock = 15;
  std::shared_ptr<const QRCodeTargetVer2::QRCodeTarget> mModel;
  // Squared cross-ratio of the finder edges along the top of the code (MarkerCrossRatio).
  double mExpectedCrossRatio = 0.0;
};

}  // namespace RIRERI
