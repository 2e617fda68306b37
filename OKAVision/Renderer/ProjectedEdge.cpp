/*
 * Projects a model edge's 3D sample points into pixels through the object-to-camera pose and the
 * pinhole matrix K, and derives the direction of the edge's image normal from its two projected
 * end points.
 */
#include "OKAVision/Renderer/ProjectedEdge.h"

#include <cmath>

namespace OKAVision {

namespace {

Eigen::Vector2f Project(const Eigen::Vector3f& point, const SE3<float>& T_camera_object,
                        const Eigen::Matrix3f& K) {
  // The pose moves the point into the camera frame and K gives homogeneous pixel coordinates.
  // Dividing by z is the perspective step, so a point with z = 0 divides by zero.
  const Eigen::Vector3f p = K * T_camera_object.transform(point);
  return Eigen::Vector2f(p.x() / p.z(), p.y() / p.z());
}

}  // namespace

ProjectedEdge projectEdge(const EdgeModel::Edge& edge, const SE3<float>& T_camera_object,
                          const Eigen::Matrix3f& K) {
  ProjectedEdge projected;
  projected.mPoints.reserve(edge.mSamplePoints.size());
  for (const Eigen::Vector3f& sample : edge.mSamplePoints) {
    projected.mPoints.push_back(Project(sample, T_camera_object, K));
  }
  const Eigen::Vector2f a = Project(edge.mEndPointA, T_camera_object, K);
  const Eigen::Vector2f b = Project(edge.mEndPointB, T_camera_object, K);
  const float halfPi = 1.5707964f;
  // Example: A projects to (0, 0) and B to (10, 0). Then atan2(0, 10) = 0, so the normal angle is
  // pi/2, pointing along +y in the image.
  projected.mNormalAngle = std::atan2(b.y() - a.y(), b.x() - a.x()) + halfPi;
  projected.mNormalCos = std::cos(projected.mNormalAngle);
  projected.mNormalSin = std::sin(projected.mNormalAngle);
  return projected;
}

}  // namespace OKAVision
