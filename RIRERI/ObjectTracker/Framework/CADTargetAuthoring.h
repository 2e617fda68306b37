#pragma once

#include <Eigen/Core>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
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
  // The mesh's up axis in its own coordinates: the training views' elevations are measured
  // from the plane across it and their image up leans towards it. The model keeps the mesh's
  // own axes, so poses are reported in the mesh's frame whatever the axis.
  Eigen::Vector3f mUp = Eigen::Vector3f::UnitY();
  // When set, the distance band (mTraining.mMinRadius, mMaxRadius) is derived from the mesh's
  // size and the camera (fittedCADDistanceBand) instead of taken as given.
  bool mFitDistanceBand = false;
  // When set, the edge sample spacing (mEdges.sampleSpacing) is derived from the mesh's size
  // (fittedCADSampleSpacing) instead of taken as given.
  bool mFitSampleSpacing = false;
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
  float mNearest = 0.0f;               // distance band trained, metres
  float mFarthest = 0.0f;
  float mNearSpanPixels = 0.0f;        // the mesh's diameter in pixels at the band's ends
  float mFarSpanPixels = 0.0f;
  float mMeshUnitsAcross = 0.0f;       // the mesh's diameter in its file's units
  // A unit ("mm", "cm" or "m") in which the mesh would have a hand-held object's size, when
  // the given unit makes it too small or too large to train; empty otherwise.
  std::string mSuggestedUnit;
  std::vector<std::string> mWarnings;  // e.g. a mesh too small or too large for the distances
  std::vector<std::string> mDetails;   // what was trained: bands, spans, view spacing
};

// The settings make_cad_target starts from: views of a hand-held camera (the distance band and
// the edge sample spacing fitted to the mesh and camera, elevations 0 .. 80 degrees, rolls
// -40 .. 40 degrees in 10-degree steps, which with the matching's tolerance cover +-45 degrees),
// 3000 templates.
CADAuthoringSettings defaultCADAuthoringSettings();

// The edge sample spacing (metres) fitted to a mesh of `radius` (metres): a fiftieth of its
// diameter, so that every view holds enough sample points for a template, within 0.5 .. 4 mm.
float fittedCADSampleSpacing(float radius);

// The distance band (nearest, farthest, metres) fitted to a mesh of `radius` (metres, from its
// centroid to its farthest vertex) seen through `camera`: nearest where its diameter spans the
// centred detection ellipse's height (two thirds of the shorter image side), farthest where it
// spans a sixth of that side; the nearest never closer than 1.5 radii.
std::pair<float, float> fittedCADDistanceBand(float radius,
                                              const OKAVision::Linemod::TemplateCamera& camera);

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
// context. Before training it checks the mesh's size against the camera and the band: a mesh
// too small to give a template at the nearest distance, or reaching beyond the farthest one,
// fails at once (with mSuggestedUnit when another unit gives it a plausible size). Returns the
// report; mOk false with the reason in mError for an unsafe name, a mesh that cannot be read
// (named, with the reader's reason: a cut or lying file, a non-finite vertex) or has no
// triangles, invalid settings or camera, an object of unusable size, too few usable views, no
// OpenGL context, or a file that cannot be written.
// Never throws.
CADAuthoringReport authorCADTarget(const std::filesystem::path& targetDataPath,
                                   const std::string& name, const CADAuthoringSettings& settings,
                                   const CADAuthoringProgress& progress = {});

}  // namespace RIRERI
