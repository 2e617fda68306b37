#pragma once

#include <Eigen/Core>
#include <string>

#include "OKAVision/Common/Types.h"
#include "RIRERI/ObjectTracker/Framework/TargetMetaInfo.h"

namespace RIRERI {

// Base of every kind's detectable data (the part of a loaded target that the detector needs).
// Owned through shared pointers by the TargetManager; never modified after loading.
class Target {
 public:
  Target() = default;
  virtual ~Target() = default;

  // The kind: 0 here, 1 image, 2 QR code, 3 CAD, 4 map in the derived classes.
  virtual TargetType getType() const { return kTargetUnknown; }

  OKAVision::int64 mTargetID = 0;  // not read by the object tracker
  std::string mName = "unknown";
  Eigen::Vector3d mSize = Eigen::Vector3d::Zero();  // width, height, depth in target units
};

}  // namespace RIRERI
