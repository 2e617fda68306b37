/*
 * Builds a bundle-adjustment fixture. Keyframe poses on an arc looking at the origin are added to
 * a fresh map first. Then each point is added and observed by every keyframe through a pinhole
 * projection, with optional Gaussian noise. One seeded engine drives both the point positions and
 * the noise, so the same arguments give the same map.
 */
#include "support/SyntheticSLAMMap.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "support/Trajectory.h"

namespace okaapi_test {

SyntheticSLAMMap MakeSyntheticSLAMMap(int keyframeCount, int pointCount, int fixedCount,
                                      double noise, unsigned seed, double fx) {
  using RIRERI::SLAM::ElementID;
  SyntheticSLAMMap s;
  s.map = std::make_shared<RIRERI::SLAM::Map>(0, "map");
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // The distribution needs a positive spread even when noise is 0; in that case it is never
  // sampled.
  std::normal_distribution<double> gauss(0.0, noise > 0.0 ? noise : 1.0);
  for (int k = 0; k < keyframeCount; ++k) {
    // Angles run evenly from -0.4 to 0.4 rad. The max(1, ...) avoids a division by zero for a
    // single keyframe, which then sits at -0.4.
    const double angle = -0.4 + 0.8 * k / std::max(1, keyframeCount - 1);
    const SE3d pose = LookAt(
        Eigen::Vector3d(0.5 * std::sin(angle), 0.05 * std::cos(3.0 * angle), -0.5 * std::cos(angle)),
        Eigen::Vector3d::Zero());
    s.truePoses.push_back(pose);
    s.map->addKeyframe(pose, nullptr);
  }
  for (int p = 0; p < pointCount; ++p) {
    const bool fixed = p < fixedCount;
    // Fixed points skip the third draw, so changing fixedCount shifts every later random draw.
    // Free points get a z between -0.15 and 0, on the cameras' side of the plane.
    const Eigen::Vector3d point(0.15 * unit(random), 0.1 * unit(random),
                                fixed ? 0.0 : -0.075 * (1.0 + unit(random)));
    s.truePoints.push_back(point);
    const ElementID id = s.map->addMapPoint(point, fixed);
    for (int k = 0; k < keyframeCount; ++k) {
      const Eigen::Vector3d c = s.truePoses[static_cast<std::size_t>(k)].transform(point);
      Eigen::Vector2d observation(c.x() / c.z(), c.y() / c.z());
      if (noise > 0.0) observation += Eigen::Vector2d(gauss(random), gauss(random));
      // Keyframe k is addressed as ElementID(k + 1, 0), which relies on keyframe ids counting from
      // 1 in the order they were added. The image position is the normalised one times fx, with no
      // principal point.
      s.map->addMapPointObservation(ElementID(k + 1, 0), id, fx * observation, observation);
    }
  }
  return s;
}

}  // namespace okaapi_test
