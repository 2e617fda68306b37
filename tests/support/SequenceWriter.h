#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "OKAAPI/Types.h"
#include "OKAVision/Geometry/Camera.h"
#include "support/FrameRenderer.h"
#include "support/GroundTruthFile.h"
#include "support/TexturedScene.h"

namespace okaapi_test {

// File names inside a rendered sequence folder.
inline constexpr const char* kCalibrationFileName = "calibration.json";
inline constexpr const char* kGroundTruthFileName = "groundtruth.csv";

// The library's camera model of a calibration (intrinsics and lens coefficients, no table).
OKAVision::CameraD CameraOfCalibration(const TALVIQ::CameraCalibration& calibration);

// What to render.
struct SequenceRequest {
  TALVIQ::CameraCalibration calibration;
  RenderOptions render;
  std::vector<SE3d> T_camera_world;  // one pose per frame
  // Planes whose poses go into the ground truth, by name; empty for every plane of the scene.
  std::vector<std::string> reportedPlanes;
  std::string imageExtension = ".png";  // ".png", ".bmp", ".jpg" (quality 95) or ".pgm"
};

// Renders one frame per pose and writes, into `folder` (created when missing): the frames
// "000000" + extension, "000001" + ..., the calibration as "calibration.json" (the library's
// calibration writer; readable by readCalibrationFile and the file-sequence source sorts the
// frames by name) and "groundtruth.csv" (WriteGroundTruthPoses: per frame and reported plane
// T_camera_target = T_camera_world * T_world_plane and its visible share). Returns the rows in
// `poses` (may be null). False, with the reason in `error` (may be null), for an unusable
// calibration (positive size, positive focal lengths), bad render options, no poses, an unknown
// extension or reported name, or a file that cannot be written; files written so far remain.
bool RenderSequence(const TexturedScene& scene, const SequenceRequest& request,
                    const std::filesystem::path& folder, std::vector<GroundTruthPose>* poses,
                    std::string* error = nullptr);

}  // namespace okaapi_test
