#pragma once

#include <Eigen/Core>
#include <memory>
#include <vector>

#include "RIRERI/SLAM/Common/Map.h"
#include "support/TexturedScene.h"

namespace okaapi_test {

// A SLAM map with known truth for bundle-adjustment tests: `keyframeCount` keyframes (ids 1..n,
// no pyramids) on an arc 0.5 m in front of a cloud of `pointCount` points (ids 1..m): the first
// `fixedCount` lie on the target plane z = 0 and are fixed, the others are free, up to 0.15 m
// towards the cameras. Every keyframe observes every point; observations are exact unless
// `noise` (normalised units, Gaussian) is above 0. Image positions are `fx` times the normalised
// ones. Same arguments, same map.
struct SyntheticSLAMMap {
  std::shared_ptr<RIRERI::SLAM::Map> map;
  std::vector<SE3d> truePoses;              // by keyframe id - 1 (T_camera_world)
  std::vector<Eigen::Vector3d> truePoints;  // by point id - 1
};

SyntheticSLAMMap MakeSyntheticSLAMMap(int keyframeCount, int pointCount, int fixedCount,
                                      double noise, unsigned seed, double fx = 300.0);

}  // namespace okaapi_test
