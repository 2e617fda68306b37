#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "support/InterfacePose.h"
#include "support/MapTargetScene.h"

namespace okaapi_test {

// Distance between the camera centres of two world-to-camera poses.
double CameraCentreDistance(const SE3d& a, const SE3d& b);
// Angle between the rotations of two poses, in degrees.
double RotationDistanceDegrees(const SE3d& a, const SE3d& b);

// What tracking a path with a map target gave, against the path's ground truth. Centre errors
// are shares of MapTargetScene::kSceneDepth.
struct MapPathOutcome {
  int tracked = 0;
  int accurate = 0;  // tracked within 2 % of the scene depth and 1 degree
  int outOfView = 0;  // frames without the image target in view
  int trackedOutOfView = 0;
  int accurateOutOfView = 0;
  int wrong = 0;  // tracked more than 5 % of the scene depth or 3 degrees off
  int othersReported = 0;  // frames in which another map target was reported tracked
  double worstCentre = 0.0;
  double worstDegrees = 0.0;
  std::string states;  // per frame: '+' tracked, '.' not ('o'/'_' the same without the target)
};

// Feeds `path` rendered by `scene` (noise seeds from `firstIndex`) to `framework` and compares
// the pose reported for the map target `name` with the path.
MapPathOutcome TrackMapPath(TALVIQ::TrackingFramework& framework, const MapTargetScene& scene,
                            const std::string& name, const std::vector<SE3d>& path,
                            std::uint32_t firstIndex = 500);

// Holds the camera still at `pose` (one rendered frame, given again and again) until the
// relocaliser's thread has found the map target `name` (at most 90 s); the frames it took, -1
// when it was not found.
int HoldUntilMapFound(TALVIQ::TrackingFramework& framework, const MapTargetScene& scene,
                      const std::string& name, const SE3d& pose);

// Waits until the recorded map's version has stopped changing for a second (the mapper's thread
// may still be adding keyframes; at most 30 s); the last version seen.
std::uint64_t WaitForQuietMap(TALVIQ::TrackingFramework& framework);

}  // namespace okaapi_test
