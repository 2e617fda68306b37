/*
 * Converts interface poses to test-kit poses with the axis flip F = diag(1, -1, -1): image,
 * QR-code and map targets get F R F, CAD targets get F R, and the translation becomes F t in both
 * cases.
 */
#include "support/InterfacePose.h"

#include <Eigen/Core>
#include <cstddef>

namespace okaapi_test {

namespace {

const Eigen::Matrix3d& AxisFlip() {
  static const Eigen::Matrix3d flip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
  return flip;
}

Eigen::Matrix3d InterfaceRotation(const TALVIQ::ObjectTrackResult& result) {
  Eigen::Matrix3d rotation;
  // The nine values are read row-major: index 5 goes to row 1, column 2.
  for (int i = 0; i < 9; ++i) rotation(i / 3, i % 3) = result.rotation[static_cast<std::size_t>(i)];
  return rotation;
}

Eigen::Vector3d InterfaceTranslation(const TALVIQ::ObjectTrackResult& result) {
  return Eigen::Vector3d(result.translation[0], result.translation[1], result.translation[2]);
}

}  // namespace

SE3d PoseFromInterface(const TALVIQ::ObjectTrackResult& result) {
  return SE3d(Eigen::Matrix3d(AxisFlip() * InterfaceRotation(result) * AxisFlip()),
              AxisFlip() * InterfaceTranslation(result));
}

SE3d CADPoseFromInterface(const TALVIQ::ObjectTrackResult& result) {
  return SE3d(Eigen::Matrix3d(AxisFlip() * InterfaceRotation(result)),
              AxisFlip() * InterfaceTranslation(result));
}

}  // namespace okaapi_test
