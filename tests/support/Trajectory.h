#pragma once

#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "OKAVision/Geometry/Camera.h"
#include "support/TexturedScene.h"

namespace okaapi_test {

// Camera paths around a planar target that lies at the world origin in the plane z = 0 (plane
// coordinates = world coordinates), facing a camera on the negative z side.
enum class TrajectoryPreset {
  kStatic,           // one slightly oblique view, repeated
  kSlowOrbit,        // the camera circles the target on a 20-degree arc, always looking at it
  kFastPan,          // the camera stays and turns quickly left and right across the target
  kLeaveAndReenter,  // the camera slides sideways until the target is out of view, then back
};

// "static", "orbit", "pan", "leave"; nullopt for other names.
std::optional<TrajectoryPreset> ParseTrajectoryPreset(const std::string& name);
const char* TrajectoryPresetName(TrajectoryPreset preset);

// The pose of a camera at `eye` looking at `target`: camera z along the view direction, camera y
// as close to world +y (down) as the view allows. Precondition: eye != target and the view not
// parallel to the y axis.
SE3d LookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target);

// T_camera_world for each of `frameCount` frames of the preset, for a target `targetWidth`
// metres wide seen by `camera`: the viewing distance makes the target about half the image wide.
// Empty for frameCount <= 0, a target width that is not positive or an invalid camera.
std::vector<SE3d> MakeTrajectory(TrajectoryPreset preset, int frameCount, double targetWidth,
                                 const OKAVision::CameraD& camera);

}  // namespace okaapi_test
