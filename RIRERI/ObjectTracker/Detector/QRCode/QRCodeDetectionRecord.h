#pragma once

#include "RIRERI/ObjectTracker/Detector/QRCode/QRCodeDetectionResult.h"
#include "RIRERI/ObjectTracker/Framework/TargetResults.h"

namespace RIRERI {

// The detector node's record of one QR-code result: type 2, name, the result's frame id, the four
// image corners in the first eight values of mHomography (x0, y0, x1, y1, ... row by row), the
// score as RMSE, the pose (model units) and status 3 when found, else 0. mNumInliers stays as
// it is.
void FillDetectionResult(const QRCodeDetectionResult& result, DetectionResult& record);

}  // namespace RIRERI
