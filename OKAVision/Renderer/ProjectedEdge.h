#pragma once

#include <Eigen/Core>
#include <vector>

#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Renderer/EdgeModel.h"

namespace OKAVision {

// A model edge projected into the image: its sample points in pixels and the direction of the
// edge's image normal.
struct ProjectedEdge {
  std::vector<Eigen::Vector2f> mPoints;  // pixels, in sample order
  float mNormalCos = 1.0f;
  float mNormalSin = 0.0f;
  float mNormalAngle = 0.0f;  // radians: direction from end point A to B plus pi/2
};

// Projects the edge's sample points with the pinhole matrix K (P = K (R S + t), pixel P.xy / P.z;
// no lens distortion) and sets the normal angle atan2(B.y - A.y, B.x - A.x) + pi/2 of the projected
// end points. Points at or behind the camera give non-finite pixels; callers test depth first.
ProjectedEdge projectEdge(const EdgeModel::Edge& edge, const SE3<float>& T_camera_object,
                          const Eigen::Matrix3f& K);

}  // namespace OKAVision
