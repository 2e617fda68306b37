#pragma once

#include <filesystem>
#include <string>

#include "OKAVision/Common/PortableBinaryReader.h"
#include "OKAVision/Geometry/Camera.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetReadResult.h"

namespace RIRERI {

// Reads the camera of a target picture after the reader's marker: resolution (2 x 1 int32),
// focal length and principal point (2 x 1 doubles each), distortion (5 x 1 or 1 x 5 doubles:
// k1, k2, p1, p2, k3). Sets the intrinsics (with inverse focal lengths and K) and the distortion
// of `camera`; no undistortion table. The camera must be usable: positive size, finite positive
// focal lengths, finite principal point and coefficients. On failure `camera` is left unchanged
// and the reader holds the reason.
bool loadTargetCamera(OKAVision::PortableBinaryReader& reader, OKAVision::CameraD& camera);

// Reads the image target `name` from <targetDataPath>/"TRACK_" + name: the configuration JSON,
// the keypoint file, the picture file (into template image 0) and the camera file. Only files of
// that folder are opened, and none at all for a name that fails isSafeTargetName.
// On success `data` holds the target and the result is ok. Otherwise the result names the status
// (missing configuration: kMissingFile with nothing else read), the file and the reason, and
// `data` may be partly filled: discard it. Never throws.
TargetReadResult readImageTarget(const std::filesystem::path& targetDataPath,
                                 const std::string& name, ImageTargetDetectableData& data);

}  // namespace RIRERI
