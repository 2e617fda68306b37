/*
 * Mirrors the plane normal across the camera ray through the pivot by one rotation about their
 * common perpendicular, then sets the translation so the pivot stays in place in the camera frame.
 */
#include "OKAVision/Geometry/MirroredPlanePose.h"

#include <Eigen/Geometry>
#include <cmath>

namespace OKAVision {

SE3<double> MirroredPlanePose(const SE3<double>& pose, const Eigen::Vector3d& pivot) {
  const Eigen::Matrix3d rotation = pose.mRotation.normalized().toRotationMatrix();
  const Eigen::Vector3d pivotInCamera = rotation * pivot + pose.mTranslation;
  const double distance = pivotInCamera.norm();
  if (!(distance > 0.0) || !std::isfinite(distance) || !rotation.allFinite()) return pose;
  const Eigen::Vector3d sight = pivotInCamera / distance;
  const Eigen::Vector3d normal = rotation.col(2);
  // Reflection across the sight line: the component along sight is kept and the perpendicular
  // component is negated.
  const Eigen::Vector3d mirrored = 2.0 * normal.dot(sight) * sight - normal;
  // The turn that takes the normal onto its mirror image, about their common perpendicular.
  const Eigen::Vector3d axis = normal.cross(mirrored);
  const double sine = axis.norm();
  // This also holds when the normal is perpendicular to the sight line, because its mirror is then
  // its exact negative and the cross product is zero.
  if (!(sine > 1e-12)) return pose;
  const double angle = std::atan2(sine, normal.dot(mirrored));
  const Eigen::Matrix3d turned =
      Eigen::AngleAxisd(angle, axis / sine).toRotationMatrix() * rotation;
  return SE3<double>(Eigen::Quaterniond(turned).normalized(), pivotInCamera - turned * pivot);
}

}  // namespace OKAVision
