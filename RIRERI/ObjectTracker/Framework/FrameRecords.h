#pragma once

#include <map>
#include <memory>
#include <string>

#include "OKAVision/Image/Image.h"
#include "OKAVision/Image/ImagePyramid.h"
#include "RIRERI/ObjectTracker/Framework/TargetResults.h"
#include "RIRERI/SLAM/Common/ElementID.h"

namespace RIRERI {

// Per-frame records of the object tracker's frame histories. Copies share image storage and
// pyramids, so storing and reading records copies no pixels.

// One camera frame as the interface hands it over.
struct InputFrame {
  ElementID mFrameID;        // invalid until the frame is pushed
  double mTimestamp = -1.0;  // -1 when the source gives none
  OKAVision::GrayImage mGrayImage;
  OKAVision::RGBImage mColorImage;
};

// The camera node's record of one frame.
struct CameraNodeData {
  OKAVision::GrayImage mGrayImage;
  OKAVision::RGBImage mColorImage;
  std::shared_ptr<OKAVision::GrayImagePyramid> mImagePyramid;  // null in a default record
  ElementID mFrameID;
};

// The detector node's output for one frame: one entry per target it handled, by name.
struct DetectorNodeData {
  ElementID mFrameID;
  std::map<std::string, DetectionResult> mResults;
};

// The tracker node's output for one frame: one entry per target it handled, by name.
struct TrackerNodeData {
  ElementID mFrameID;
  std::map<std::string, TrackingResult> mResults;
};

}  // namespace RIRERI
