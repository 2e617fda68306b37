/*
 * Writes, for each kind of target, the target data and a folder of frames that a host loads before
 * it exits. ExitSceneOf only names the folders and targets. WriteExitScene creates the folders,
 * then writes the data for the kind. The CAD box goes through WriteExitCADScene with its own poses
 * and calibration. The other kinds share a desk scene rendered by RenderSequence along a sweep or
 * recording path.
 */
#include "support/HostExitScenes.h"

#include <cstdio>

#include "OKAAPI/Private/CalibrationFile.h"
#include "OKAAPI/Private/CameraModel.h"
#include "OKAVision/Image/ImageFile.h"
#include "support/CADSolids.h"
#include "support/CADTrackingScene.h"
#include "support/MapTargetScene.h"
#include "support/QRCodeTargetWriter.h"
#include "support/SequenceWriter.h"
#include "support/TrainedCADTarget.h"

namespace okaapi_test {

namespace fs = std::filesystem;

namespace {

// Returns false so callers can return its result directly; `error` may be null.
bool ExitSceneFailed(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

// Frames of the desk along `path` with the desk camera's calibration.
bool WriteExitDeskFrames(const MapTargetScene& desk, const std::vector<SE3d>& path,
                     const fs::path& sequence, std::string* error) {
  // The frames use one sample per pixel, 2 grey levels of noise and BMP files; the calibration
  // comes from the desk.
  SequenceRequest request;
  request.calibration = desk.calibration();
  request.render.supersampling = 1;
  request.render.noiseSigma = 2.0;
  request.T_camera_world = path;
  request.imageExtension = ".bmp";
  return RenderSequence(desk.scene(), request, sequence, nullptr, error);
}

bool WriteExitCADScene(const ExitScene& scene, int frames, std::string* error) {
  const CADTrackingScene cad = MakeCADTrackingScene(MakeBoxSolid(), frames);
  // A second box solid feeds the target, whose template is taken from the first scene pose and the
  // scene camera.
  if (!WriteViewTemplateTarget(scene.data, MakeBoxSolid(), "box", cad.mPoses[0], cad.mCamera)) {
    return ExitSceneFailed(error, "the CAD target could not be written");
  }
  // The folder must exist before the calibration file can be written into it.
  fs::create_directories(scene.sequence);
  if (!TALVIQ::writeCalibrationJson(scene.sequence / kCalibrationFileName,
                                    TALVIQ::calibrationFromCamera(cad.frameCamera()))) {
    return ExitSceneFailed(error, "the calibration could not be written");
  }
  for (int i = 0; i < frames; ++i) {
    char name[32];
    // Six zero-padded digits give "000000.bmp", "000001.bmp", ..., the layout the header
    // describes.
    std::snprintf(name, sizeof name, "%06d.bmp", i);
    const OKAVision::GrayImage frame =
        cad.render(static_cast<std::size_t>(i), {2.0, 0.0, 0, false});
    if (!OKAVision::SaveImage(frame, (scene.sequence / name).string(), false, 90)) {
      return ExitSceneFailed(error, std::string("frame ") + name + " could not be written");
    }
  }
  return true;
}

}  // namespace

const char* ExitTargetKindName(ExitTargetKind kind) {
  switch (kind) {
    case ExitTargetKind::kImage: return "image";
    case ExitTargetKind::kQRCode: return "qrcode";
    case ExitTargetKind::kMapTracking: return "map-tracking";
    case ExitTargetKind::kMapRecording: return "map-recording";
    case ExitTargetKind::kCAD: return "cad";
  }
  // Reached only for a value outside the listed enumerators, for example one made by a cast.
  return "unknown";
}

ExitScene ExitSceneOf(ExitTargetKind kind, const fs::path& root) {
  ExitScene scene;
  scene.data = root / "data";
  scene.sequence = root / "sequence";
  switch (kind) {
    case ExitTargetKind::kImage: scene.names = {"desk_target"}; break;
    case ExitTargetKind::kQRCode: scene.names = {"qrcode"}; break;
    case ExitTargetKind::kMapTracking: scene.names = {"desk_map"}; break;
    case ExitTargetKind::kMapRecording:
      scene.names = {"desk_target"};
      scene.recordedMap = "desk_rec";
      break;
    case ExitTargetKind::kCAD: scene.names = {"box"}; break;
  }
  return scene;
}

bool WriteExitScene(ExitTargetKind kind, const fs::path& root, int frames, std::string* error) {
  const ExitScene scene = ExitSceneOf(kind, root);
  fs::create_directories(scene.data);
  // The "recorded" folder is created only for kMapRecording, the one kind that sets recordedMap.
  if (!scene.recordedMap.empty()) fs::create_directories(root / "recorded");
  // CAD returns here, so the desk is never built for it, and the kCAD case in the switch below
  // does nothing.
  if (kind == ExitTargetKind::kCAD) return WriteExitCADScene(scene, frames, error);
  const bool withMap = kind == ExitTargetKind::kMapTracking;
  // The second argument is 6 only for map tracking and 0 for the other desk kinds.
  const MapTargetScene desk(3, withMap ? 6 : 0);
  switch (kind) {
    case ExitTargetKind::kImage:
    case ExitTargetKind::kMapRecording:
      if (!desk.writeImageTarget(scene.data, "desk_target")) {
        return ExitSceneFailed(error, "the image target could not be written");
      }
      break;
    case ExitTargetKind::kQRCode: {
      QRCodeTargetOptions options;
      options.name = "qrcode";
      // The QR writer fills `error` itself, so its reason is returned unchanged.
      if (!WriteQRCodeTarget(scene.data, options, error)) return false;
      break;
    }
    case ExitTargetKind::kMapTracking:
      if (!desk.writeMapTarget(scene.data, "desk_map", 1)) {
        return ExitSceneFailed(error, "the map target could not be written");
      }
      break;
    case ExitTargetKind::kCAD: break;
  }
  // Map tracking follows SweepPath; image, QR-code and map-recording scenes follow RecordingPath.
  const std::vector<SE3d> path = withMap ? MapTargetScene::SweepPath(frames)
                                         : MapTargetScene::RecordingPath(frames);
  return WriteExitDeskFrames(desk, path, scene.sequence, error);
}

}  // namespace okaapi_test
