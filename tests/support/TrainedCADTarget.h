#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "OKAVision/Detection/LinemodOptions.h"
#include "OKAVision/Geometry/TemplateCamera.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Renderer/EdgeModel.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "OKAVision/Geometry/SE3.h"
#include "support/CADRayCaster.h"
#include "support/CADTargetWriter.h"

namespace okaapi_test {

// A CAD target folder's object model and edge model as the trainer takes them.
struct CADTrainingInput {
  std::shared_ptr<const OKAVision::ObjectModel<float>> model;
  std::shared_ptr<OKAVision::EdgeModel> edges;
  std::filesystem::path folder;  // <targetDataPath>/TRACK_<name>
};

// Writes a CAD target folder for `solid` (WriteCADTarget without its placeholder template file)
// and reads its object model and edge model back. Empty pointers when something failed.
CADTrainingInput WriteCADTrainingInput(const std::filesystem::path& targetDataPath,
                                       const CADSolid& solid, const CADTargetOptions& options);

// The untextured cylinder written as the target "cylinder" below `folder` and read back: a
// distractor object for detection scenes. Null when it could not be written or read.
std::shared_ptr<OKAVision::MeshModel> WriteDistractorCylinder(const std::filesystem::path& folder);

// Options for quick training runs: `templates` templates of `features` features, cameras 0.3 to
// 0.45 m away, a fixed seed; the detection settings are the defaults.
OKAVision::Linemod::LinemodOptions QuickTrainingOptions(int templates, int features,
                                                        unsigned seed);

// Writes the CAD target folder and trains its template file
// (TRACK_CAD_TARGET_TEMPLATE.dat) with `options` for `camera`. Returns the training result
// (0 when the file was written), -1 when the folder could not be made.
int WriteTrainedCADTarget(const std::filesystem::path& targetDataPath, const CADSolid& solid,
                          const CADTargetOptions& target,
                          const OKAVision::Linemod::LinemodOptions& options,
                          const OKAVision::Linemod::TemplateCamera& camera);

// The default box printed with a photo-like texture, written as CAD target "printed" and trained
// quickly (480 templates of 127 features) for `camera`: WriteTrainedCADTarget's result.
int WritePrintedBoxTarget(const std::filesystem::path& targetDataPath,
                          const OKAVision::Linemod::TemplateCamera& camera);

// A 640 x 480 lens of focal length `focal` (centred) with the barrel distortion of the desk
// scenes' webcam.
OKAVision::CameraD DeskSceneLens(double focal = 600.0);

// Writes the CAD target folder of `solid` (untextured) whose template file holds one template
// pyramid (two levels) cut from the gradient orientations of its ray-cast view at
// T_camera_object, with that pose and `camera`'s intrinsics: quick, needs no OpenGL. False when a
// file could not be written or the object is not in view.
bool WriteViewTemplateTarget(const std::filesystem::path& targetDataPath, const CADSolid& solid,
                             const std::string& name, const OKAVision::SE3<double>& T_camera_object,
                             const RayCastCamera& camera);

}  // namespace okaapi_test
