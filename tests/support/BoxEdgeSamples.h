#pragma once

#include <Eigen/Core>
#include <vector>

#include "OKAVision/Geometry/SE3.h"

namespace okaapi_test {

// A point on one of a box's edges as a camera at some pose sees it (normalised image
// coordinates).
struct BoxEdgeSample {
  Eigen::Vector3f modelPoint;
  Eigen::Vector2f normal;      // unit normal of the edge's image
  Eigen::Vector2f normalized;  // where the point projects
};

// Points on the twelve edges of the box with half sizes `half` centred on the model origin,
// seen at `pose` (object to camera): the edges along x, then y, then z, and on an edge along
// axis k its `divisions[k]` - 1 inner points of equal spacing, from the negative end on.
std::vector<BoxEdgeSample> BoxEdgeSamples(const OKAVision::SE3<float>& pose,
                                          const Eigen::Vector3f& half,
                                          const Eigen::Vector3i& divisions);

}  // namespace okaapi_test
