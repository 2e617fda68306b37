#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "OKAVision/Geometry/Camera.h"
#include "support/TexturedScene.h"

namespace okaapi_test {

// One row of a ground-truth pose file: the true pose of one target in one rendered frame.
struct GroundTruthPose {
  int frame = 0;
  std::string image;   // frame file name, relative to the sequence folder
  std::string target;  // plane name in the scene
  double visible = 0.0;  // share of the target's area inside the frame, 0..1 (see VisibleFraction)
  SE3d T_camera_target;  // maps target plane coordinates into the camera frame
};

// The share of an 11 x 11 grid of points spread over the target (cell centres) that lie in front
// of the camera and project inside the image: 0 when the target is out of view, 1 when it is
// wholly in view.
double VisibleFraction(const OKAVision::CameraD& camera, const SE3d& T_camera_target,
                       const TargetPlaneGeometry& geometry);

// Writes the rows as CSV with the header "frame,image,target,visible,tx,ty,tz,qx,qy,qz,qw"
// (numbers in the "C" locale, 17 significant digits, so reading gives the same doubles).
// Names must not contain commas or line breaks. False when a name breaks that rule or the file
// cannot be written.
bool WriteGroundTruthPoses(const std::filesystem::path& file,
                           const std::vector<GroundTruthPose>& poses);

// Reads a file written by WriteGroundTruthPoses. nullopt when the file cannot be opened, the
// header differs or a row does not hold 11 well-formed fields.
std::optional<std::vector<GroundTruthPose>> ReadGroundTruthPoses(
    const std::filesystem::path& file);

}  // namespace okaapi_test
