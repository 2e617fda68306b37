#include "OKAAPI/Private/ResultConversion.h"

#include <Eigen/Geometry>

namespace TALVIQ {

ObjectTrackResult convertTrackingResult(const std::string& name,
                                        const RIRERI::TargetResult& result) {
  const Eigen::Matrix3d flip = Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
  const Eigen::Matrix3d rotation = result.mOrientation.toRotationMatrix();
  const Eigen::Matrix3d converted =
      result.mTargetType == RIRERI::kTargetCAD ? Eigen::Matrix3d(flip * rotation)
                                               : Eigen::Matrix3d(flip * rotation * flip);
  const Eigen::Vector3d translation = flip * result.mPosition;
  ObjectTrackResult out;
  out.targetName = name;
  out.targetType = result.mTargetType;
  out.trackingState = result.mStatus != RIRERI::kTargetNotFound ? 1 : 0;
  out.frameId = result.mFrameID.mID;
  for (int i = 0; i < 3; ++i) out.translation[i] = translation[i];
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) out.rotation[row * 3 + col] = converted(row, col);
  }
  return out;
}

Vec3<double> convertMapPoint(const Eigen::Vector3d& point) {
  return Vec3<double>{point.x(), -point.y(), -point.z()};
}

}  // namespace TALVIQ
