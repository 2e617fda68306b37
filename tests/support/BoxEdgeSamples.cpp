/*
 * For each of a box's twelve edges, projects both ends to normalised coordinates to get the edge's
 * image direction and normal. It then emits evenly spaced inner points with their projections, all
 * sharing that edge's normal.
 */
#include "support/BoxEdgeSamples.h"

namespace okaapi_test {

std::vector<BoxEdgeSample> BoxEdgeSamples(const OKAVision::SE3<float>& pose,
                                          const Eigen::Vector3f& half,
                                          const Eigen::Vector3i& divisions) {
  std::vector<BoxEdgeSample> samples;
  for (int axis = 0; axis < 3; ++axis) {
    for (int corner = 0; corner < 4; ++corner) {
      Eigen::Vector3f a, b;
      // u and v are the other two axes in cyclic order; corner bits 0 and 1 pick the signs of
      // half[u] and half[v], so axis 0 yields edges along x at (±hy, ±hz).
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      a[axis] = -half[axis];
      b[axis] = half[axis];
      a[u] = b[u] = (corner & 1) ? half[u] : -half[u];
      a[v] = b[v] = (corner & 2) ? half[v] : -half[v];
      const Eigen::Vector3f pa = pose.transform(a), pb = pose.transform(b);
      const Eigen::Vector2f da = pa.head<2>() / pa.z(), db = pb.head<2>() / pb.z();
      const Eigen::Vector2f direction = (db - da).normalized();
      // The normal is the image direction turned a quarter turn; dividing by z above expects both
      // ends in front of the camera.
      const Eigen::Vector2f normal(-direction.y(), direction.x());
      const int count = divisions[axis];
      // Starting at 1 and stopping before count skips the endpoints: count 4 gives points at 1/4,
      // 1/2 and 3/4 of the edge, and count ≤ 1 gives none.
      for (int s = 1; s < count; ++s) {
        BoxEdgeSample sample;
        sample.modelPoint = a + (b - a) * (float(s) / float(count));
        const Eigen::Vector3f X = pose.transform(sample.modelPoint);
        sample.normal = normal;
        sample.normalized = X.head<2>() / X.z();
        samples.push_back(sample);
      }
    }
  }
  return samples;
}

}  // namespace okaapi_test
