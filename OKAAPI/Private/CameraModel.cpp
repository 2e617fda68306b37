/*
 * Converts between the interface's CameraCalibration and the vision library's camera model.
 * buildCameraModel and calibrationFromCamera map the same fields in both directions.
 */
#include "OKAAPI/Private/CameraModel.h"

namespace TALVIQ {

std::shared_ptr<OKAVision::CameraD> buildCameraModel(const CameraCalibration& calibration) {
  const auto& d = calibration.distortion;
  // The five coefficients go into a plain array in the order k1, k2, p1, p2, k3, which is the
  // order calibrationFromCamera reads back.
  const double coefficients[5] = {d[0], d[1], d[2], d[3], d[4]};
  return std::make_shared<OKAVision::CameraD>(calibration.width, calibration.height,
                                              calibration.fx, calibration.fy, calibration.cx,
                                              calibration.cy, coefficients);
}

CameraCalibration calibrationFromCamera(const OKAVision::CameraD& camera) {
  CameraCalibration calibration;
  calibration.width = camera.width();
  calibration.height = camera.height();
  calibration.fx = camera.mFocalLength.x();
  calibration.fy = camera.mFocalLength.y();
  calibration.cx = camera.mPrincipalPoint.x();
  calibration.cy = camera.mPrincipalPoint.y();
  const auto& lens = camera.mDistortion;
  calibration.distortion = {lens.k1, lens.k2, lens.p1, lens.p2, lens.k3};
  return calibration;
}

}  // namespace TALVIQ
