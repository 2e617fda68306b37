#pragma once

#include <Eigen/Core>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"
#include "OKAVision/Image/PyramidScales.h"
#include "RIRERI/ObjectTracker/Framework/TargetMetaInfo.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

class ImageTargetDetectableData;

// One level-0 keypoint of an image target as the tracker uses it.
struct TrackingPoint {
  ElementID mID;                                      // {index among the kept keypoints, 255}
  Eigen::Vector2d mObjPos = Eigen::Vector2d::Zero();  // target plane, target units
  OKAVision::int64 mReserved = 0;
  // The keypoint's mPos times the pyramid scale of each level (level 0 first).
  std::vector<Eigen::Vector2d> mLevelPositions;
  double mValue = 0.0;
};

// The part of an image target that the tracker needs, derived from its detectable data by
// fillFrom(). Owned by the TargetManager through a shared pointer; read-only after loading.
class ImageTargetTrackableData {
 public:
  ImageTargetTrackableData(OKAVision::uint8 numLevels, double downScale);

  // Fills everything from `detectable`: the template pyramid (BuildImagePyramid of template
  // image 0 with the number of levels and the fixed factor 0.5; a failed build leaves the levels
  // it made), one tracking point per keypoint of level 0 (ids 0, 1, 2, ... in file order, level
  // positions from the scale table of the configured down-scale factor), size, box, plane
  // values and the camera (intrinsics and distortion, no undistortion table). Keeps mName.
  void fillFrom(const ImageTargetDetectableData& detectable);

  OKAVision::int32 mType = kTargetImage;
  std::string mName = "Default";
  Eigen::Vector2d mSize = Eigen::Vector2d::Zero();  // width, height
  Eigen::Vector2d mBoundingBoxMin = Eigen::Vector2d::Zero();
  Eigen::Vector2d mBoundingBoxMax = Eigen::Vector2d::Zero();
  // Plane offset (ox, oy) and scale (sx, sy): x = (xn - ox) sx, y = (yn - oy) sy.
  Eigen::Vector2d mPlaneOffset = Eigen::Vector2d::Zero();
  Eigen::Vector2d mPlaneScale = Eigen::Vector2d::Zero();
  std::unordered_map<ElementID, TrackingPoint> mTrackingPoints;
  std::unique_ptr<PyramidScales> mScales;
  std::vector<OKAVision::GrayImage> mTemplatePyramid;
  OKAVision::uint8 mNumLevels;
  double mDownScale;
  OKAVision::CameraD mCamera;  // camera of the target picture
  OKAVision::int64 mReserved = 0;
};

}  // namespace RIRERI
