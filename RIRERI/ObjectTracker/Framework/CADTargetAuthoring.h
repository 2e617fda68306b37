#pragma once

#include <Eigen/Core>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "OKAVision/Detection/LinemodOptions.h"
#include "OKAVision/Geometry/TemplateCamera.h"
#include "OKAVision/Renderer/EdgeModelGenerator.h"

namespace RIRERI {

// Seed of the template training when none is given: the same mesh, camera and settings always
// give the same target files.
inline constexpr OKAVision::uint32 kDefaultCADTrainingSeed = 1;

// What a CAD target is made from.
struct CADAuthoringSettings {
  std::filesystem::path mMeshFile;  // any format the mesh loader reads (OBJ with MTL, PLY, ...)
  float mMetresPerUnit = 0.001f;    // length of one model-file unit
  OKAVision::EdgeModelGeneratorOptions mEdges;
  // Training settings (distance and elevation bands, in-plane range, templates, features); an
  // unset seed becomes kDefaultCADTrainingSeed.
  OKAVision::Linemod::LinemodOptions mTraining;
  OKAVision::Linemod::TemplateCamera mCamera;  // the camera the templates are made for
};

struct CADAuthoringReport {
  bool mOk = false;
  std::string mError;                 // why the target was not made
  std::filesystem::path mFolder;      // <target data path>/TRACK_<name>
  int mVertices = 0;
  int mTriangles = 0;
  Eigen::Vector3f mExtent = Eigen::Vector3f::Zero();  // bounding-box size, metres
  float mRadius = 0.0f;               // largest distance of a vertex from the centroid, metres
  int mSharpEdges = 0;
  int mSilhouetteCandidates = 0;
  int mSamplePoints = 0;
  int mTemplates = 0;
  int mViewsSampled = 0;
  int mViewsRejected = 0;             // views tried that gave no template
  double mTrainingSeconds = 0.0;
  std::vector<std::string> mWarnings;  // e.g. a mesh too small or too large for the distances
};

// The broken constraint of the camera templates are made for (resolution 1 to 8192 pixels per
// side, positive finite focal lengths, a finite principal point), or an empty string; the check
// authorCADTarget makes of settings.mCamera, for a caller that names where the camera came from.
std::string checkAuthoringCamera(const OKAVision::Linemod::TemplateCamera& camera);

// Progress of authorCADTarget: a stage name and, while training, templates made and wanted.
using CADAuthoringProgress = std::function<void(const std::string& stage, int done, int total)>;

// Makes the CAD target `name` in `targetDataPath`: the model file (TRACK_CAD_TARGET_CAD_MODEL.obj
// in millimetres, the mesh's own origin and axes, its material file and textures beside it), the
// edge model generated from that model as the library reads it, and the trained-template file
// made by LinemodTrainer for settings.mCamera. The files are first written to a staging folder
// beside the target's (StagedTargetFolder, a name no target can have) and replace an existing
// target folder whole only once all of them exist, so a failed or killed run leaves an existing
// target as it was; leftovers of killed runs are cleared, and no other target's folder is
// touched.
//
// Training runs on a thread of its own, so its per-thread random generators start from the given
// seed on every call: the same input gives byte-identical files. It needs the library's OpenGL
// context. Returns the report; mOk false with the reason in mError for an unsafe name, a mesh
// that cannot be read (named, with the reader's reason: a cut or lying file, a non-finite
// vertex) or has no triangles, invalid settings or camera, an object larger than the
// distance band, too few usable views, no OpenGL context, or a file that cannot be written.
// Never throws.
CADAuthoringReport authorCADTarget(const std::filesystem::path& targetDataPath,
                                   const std::string& name, const CADAuthoringSettings& settings,
                                   const CADAuthoringProgress& progress = {});

}  // namespace RIRERI
