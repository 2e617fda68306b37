#pragma once

#include <Eigen/Core>
#include <array>
#include <vector>

#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Framework/Target.h"
#include "RIRERI/ObjectTracker/Framework/TargetKeypoint.h"

namespace RIRERI {

// An image target as read from its four files (ImageTargetReader.h): the part the detector
// needs. Filled once by readImageTarget, then only read.
class ImageTargetDetectableData : public Target {
 public:
  TargetType getType() const override { return kTargetImage; }

  Eigen::Vector2d mBoundingBoxMin = Eigen::Vector2d::Zero();  // target units
  // Configuration values 9-12: the plane offset (ox, oy) and scale (sx, sy) that map undistorted
  // normalised template coordinates to the target plane: x = (xn - ox) sx, y = (yn - oy) sy.
  Eigen::Vector2d mPlaneOffset = Eigen::Vector2d::Zero();
  Eigen::Vector2d mPlaneScale = Eigen::Vector2d::Zero();
  Eigen::Vector2d mBoundingBoxMax = Eigen::Vector2d::Zero();
  std::vector<TargetKeypoint> mKeypoints;
  // As many as the configuration's template count; element 0 holds the target picture, the
  // others stay empty.
  std::vector<OKAVision::GrayImage> mTemplateImages;
  // Camera of the target picture (no undistortion table).
  OKAVision::CameraD mCamera;
  // Configuration values 13-14, kept for the planar detector and tracker.
  std::array<float, 2> mConfigValues{0.0f, 0.0f};
};

}  // namespace RIRERI
