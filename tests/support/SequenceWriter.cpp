/*
 * Writes a rendered test sequence folder. All request checks run before any file is written. Then
 * come the calibration, each frame with its ground-truth rows, and the ground-truth file only
 * after every frame is saved. The rows reach `poses` only when every step succeeded.
 */
#include "support/SequenceWriter.h"

#include <algorithm>
#include <cstdio>

#include "OKAAPI/Private/CalibrationFile.h"
#include "OKAVision/Image/ImageFile.h"
#include "support/ErrorText.h"

namespace okaapi_test {

namespace {

constexpr int kJpegQuality = 95;

// Zero-padded to six digits: index 42 gives "000042", so names sort in frame order up to 999999.
std::string frameName(int index, const std::string& extension) {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%06d", index);
  return digits + extension;
}

}  // namespace

OKAVision::CameraD CameraOfCalibration(const TALVIQ::CameraCalibration& calibration) {
  const double coefficients[5] = {calibration.distortion[0], calibration.distortion[1],
                                  calibration.distortion[2], calibration.distortion[3],
                                  calibration.distortion[4]};
  return OKAVision::CameraD(calibration.width, calibration.height, calibration.fx, calibration.fy,
                            calibration.cx, calibration.cy, coefficients);
}

bool RenderSequence(const TexturedScene& scene, const SequenceRequest& request,
                    const std::filesystem::path& folder, std::vector<GroundTruthPose>* poses,
                    std::string* error) {
  const std::string& extension = request.imageExtension;
  // Checked first, so an unknown extension fails before any other work.
  if (extension != ".png" && extension != ".bmp" && extension != ".jpg" && extension != ".pgm") {
    return Fail(error, "unknown image extension \"" + extension + "\"");
  }
  if (request.T_camera_world.empty()) return Fail(error, "no camera poses to render");
  const OKAVision::CameraD camera = CameraOfCalibration(request.calibration);
  if (!camera.isValid()) return Fail(error, "the calibration is not usable");
  const FrameRenderer renderer(camera, request.render);
  if (!renderer.isValid()) return Fail(error, "the render options are out of range");

  // With no names listed every plane is reported. Otherwise each scene plane whose name is listed
  // is reported, including several planes sharing a name.
  std::vector<const TexturedPlane*> reported;
  for (const TexturedPlane& plane : scene.planes()) {
    const auto& names = request.reportedPlanes;
    if (names.empty() || std::find(names.begin(), names.end(), plane.name) != names.end()) {
      reported.push_back(&plane);
    }
  }
  // Catches listed names that matched no plane of the scene.
  for (const std::string& name : request.reportedPlanes) {
    const bool known = std::any_of(reported.begin(), reported.end(),
                                   [&name](const TexturedPlane* p) { return p->name == name; });
    if (!known) return Fail(error, "the scene has no plane named \"" + name + "\"");
  }

  std::error_code ec;
  // The error code is ignored; a folder that could not be made shows up as the calibration write
  // failing.
  std::filesystem::create_directories(folder, ec);
  if (!TALVIQ::writeCalibrationJson(folder / kCalibrationFileName, request.calibration)) {
    return Fail(error, "cannot write " + (folder / kCalibrationFileName).string());
  }
  std::vector<GroundTruthPose> rows;
  for (std::size_t i = 0; i < request.T_camera_world.size(); ++i) {
    const SE3d& T_camera_world = request.T_camera_world[i];
    const int index = static_cast<int>(i);
    const std::string name = frameName(index, extension);
    const OKAVision::GrayImage frame =
        renderer.render(scene, T_camera_world, static_cast<std::uint32_t>(index));
    if (!OKAVision::SaveImage(frame, (folder / name).string(), false, kJpegQuality)) {
      return Fail(error, "cannot write " + (folder / name).string());
    }
    for (const TexturedPlane* plane : reported) {
      // The target pose in the camera is the frame's camera pose composed with the plane's
      // placement in the world.
      const SE3d T_camera_target = T_camera_world * plane->T_world_plane;
      rows.push_back({index, name, plane->name,
                      VisibleFraction(camera, T_camera_target, plane->geometry), T_camera_target});
    }
  }
  if (!WriteGroundTruthPoses(folder / kGroundTruthFileName, rows)) {
    return Fail(error, "cannot write " + (folder / kGroundTruthFileName).string());
  }
  // On any earlier failure `poses` is left untouched.
  if (poses != nullptr) *poses = std::move(rows);
  return true;
}

}  // namespace okaapi_test
