#pragma once

#include <memory>

#include "OKAAPI/Types.h"
#include "OKAVision/Geometry/Camera.h"

namespace TALVIQ {

// A new camera model of the calibration's size, focal lengths, principal point and the lens
// coefficients k1, k2, p1, p2, k3 (no undistortion table). Values are taken as given.
std::shared_ptr<OKAVision::CameraD> buildCameraModel(const CameraCalibration& calibration);

// The calibration a camera model describes (the inverse of buildCameraModel).
CameraCalibration calibrationFromCamera(const OKAVision::CameraD& camera);

}  // namespace TALVIQ
