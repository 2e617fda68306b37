#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>

#include "OKAVision/Common/Types.h"

namespace RIRERI {

// Kind of a target; the numbers are also the interface's target types.
enum TargetType : OKAVision::int32 {
  kTargetUnknown = 0,
  kTargetImage = 1,
  kTargetQRCode = 2,
  kTargetCAD = 3,
  kTargetMap = 4,
};

// Per-target information that the target manager keeps and the framework copies into each
// merged result: name, kind, bounding box (target units) and a list of 3-D points.
struct TargetMetaInfo {
  std::string mName;
  TargetType mType = kTargetUnknown;
  Eigen::Vector3f mBoundingBoxMin = Eigen::Vector3f::Zero();
  Eigen::Vector3f mBoundingBoxMax = Eigen::Vector3f::Zero();
  std::vector<Eigen::Vector3f> mPoints;
};

}  // namespace RIRERI
