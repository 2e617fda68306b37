#include "RIRERI/ObjectTracker/Framework/CADTargetAuthoring.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include "OKAVision/Common/WidePath.h"
#include "OKAVision/Detection/LinemodTrainer.h"
#include "OKAVision/Renderer/EdgeModelFile.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "OKAVision/Renderer/MeshModelWriter.h"
#include "OKAVision/Renderer/ObjectModel.h"
#include "OKAVision/Renderer/OpenGL/WindowManager.h"
#include "RIRERI/ObjectTracker/Framework/StagedTargetFolder.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

namespace {

namespace fs = std::filesystem;
using OKAVision::Linemod::LinemodOptions;
using OKAVision::Linemod::TemplateCamera;

// Objects that span fewer pixels than this at the farthest camera give few edge samples.
constexpr float kSmallestUsefulSpanPixels = 64.0f;

CADAuthoringReport AuthoringFailed(CADAuthoringReport report, const std::string& reason) {
  report.mOk = false;
  report.mError = reason;
  return report;
}

bool Finite(float value) { return std::isfinite(value); }

}  // namespace

std::string checkAuthoringCamera(const TemplateCamera& c) {
  if (c.mResolution.x() <= 0 || c.mResolution.y() <= 0 || c.mResolution.x() > 8192 ||
      c.mResolution.y() > 8192) {
    return "the camera resolution must be 1 to 8192 pixels per side";
  }
  if (!(c.mFocalLength.x() > 0.0f) || !(c.mFocalLength.y() > 0.0f) ||
      !Finite(c.mFocalLength.x()) || !Finite(c.mFocalLength.y()) ||
      !Finite(c.mPrincipalPoint.x()) || !Finite(c.mPrincipalPoint.y())) {
    return "the camera focal length must be positive and the principal point finite";
  }
  return std::string();
}

namespace {

// The broken constraint of the settings, or empty.
std::string CheckAuthoringSettings(const CADAuthoringSettings& settings) {
  const LinemodOptions& t = settings.mTraining;
  const TemplateCamera& c = settings.mCamera;
  if (!(settings.mMetresPerUnit > 0.0f) || !Finite(settings.mMetresPerUnit)) {
    return "the model unit must be a positive length";
  }
  const std::string camera = checkAuthoringCamera(c);
  if (!camera.empty()) return camera;
  if (!(t.mMinRadius > 0.0f) || !(t.mMaxRadius > t.mMinRadius) || !Finite(t.mMaxRadius)) {
    return "the distance band must satisfy 0 < nearest < farthest";
  }
  if (!(t.mMinElevation <= t.mMaxElevation) || !(t.mMinElevation >= -1.5707964f) ||
      !(t.mMaxElevation <= 1.5707964f) || !(t.mMaxElevation - t.mMinElevation > 0.0f)) {
    return "the elevation band must satisfy -90 <= lowest < highest <= 90 degrees";
  }
  if (!(t.mInplaneRotationStep > 0.0f) || !(t.mMinInplaneRotation < t.mMaxInplaneRotation) ||
      !Finite(t.mMinInplaneRotation) || !Finite(t.mMaxInplaneRotation)) {
    return "the in-plane range must satisfy first < last with a positive step";
  }
  if (t.mNumTemplates < 1 || t.mNumTemplates > 100000) return "templates must be 1 to 100000";
  if (t.mNumFeatures < 1 || t.mNumFeatures > 4096) return "features must be 1 to 4096";
  if (t.mViewFactor < 1 || t.mViewFactor > 100) return "the view factor must be 1 to 100";
  if (t.mViewSelection != OKAVision::Linemod::kViewSelectionRandom &&
      t.mViewSelection != OKAVision::Linemod::kViewSelectionFarthest &&
      t.mViewSelection != OKAVision::Linemod::kViewSelectionSpread) {
    return "the view selection must be random, farthest or spread";
  }
  if (!(settings.mEdges.sampleSpacing > 0.0f) || !Finite(settings.mEdges.sampleSpacing)) {
    return "the edge sample spacing must be positive";
  }
  if (!(settings.mEdges.creaseAngle > settings.mEdges.flatAngle) ||
      !(settings.mEdges.creaseAngle < 180.0f) || !(settings.mEdges.flatAngle >= 0.0f)) {
    return "the crease angle must lie between the flat angle and 180 degrees";
  }
  return std::string();
}

// Why the mesh file could not be read, naming it (and the file it names that is at fault).
std::string MeshReadFailure(const fs::path& meshFile, const OKAVision::MeshModel& mesh) {
  std::string text = "the mesh file " + meshFile.string() + " cannot be read";
  if (!mesh.mErrorFile.empty() && mesh.mErrorFile != meshFile) {
    text += " (" + mesh.mErrorFile.string() + ")";
  }
  return text + ": " + (mesh.mError.empty() ? std::string("unknown error") : mesh.mError);
}

std::string TrainingFailure(OKAVision::int32 result, const fs::path& templateFile) {
  using namespace OKAVision::Linemod;
  switch (result) {
    case kTrainingObjectTooLarge:
      return "the object reaches beyond the farthest camera distance";
    case kTrainingTooFewViews:
      return "too few views gave a template; widen the distance or elevation band, or lower "
             "the number of templates or features";
    case kTrainingNoOcclusionTester: {
      const auto& windows = OKAVision::OpenGL::WindowManager::getInstance();
      return windows.hasContext() ? "the OpenGL occlusion test could not be set up"
                                  : "no OpenGL context could be made: " + windows.contextError();
    }
    case kTrainingNoModel:
      return "the model has no triangles or no edges";
    case kTrainingWriteFailed:
      return "the template file " + templateFile.string() + " could not be written";
    default:
      return "training failed with result " + std::to_string(result);
  }
}

std::string Metres(float value) {
  std::ostringstream text;
  text.precision(3);
  text << value << " m";
  return text.str();
}

void AddSizeWarnings(CADAuthoringReport& report, const CADAuthoringSettings& settings) {
  const LinemodOptions& t = settings.mTraining;
  const TemplateCamera& c = settings.mCamera;
  const float focal = std::min(c.mFocalLength.x(), c.mFocalLength.y());
  const float farSpan = 2.0f * report.mRadius * focal / t.mMaxRadius;
  const float nearSpan = 2.0f * report.mRadius * focal / t.mMinRadius;
  const float imageSide = static_cast<float>(std::min(c.mResolution.x(), c.mResolution.y()));
  if (farSpan < kSmallestUsefulSpanPixels) {
    report.mWarnings.push_back(
        "the mesh is small for the distance band: about " + std::to_string(int(farSpan)) +
        " pixels across at " + Metres(t.mMaxRadius) + " (is the unit right? bring the band closer)");
  }
  if (nearSpan > imageSide) {
    report.mWarnings.push_back(
        "the mesh is large for the distance band: about " + std::to_string(int(nearSpan)) +
        " pixels across at " + Metres(t.mMinRadius) + ", more than the image (is the unit right? "
        "move the band farther)");
  }
}

// Trains the templates of `model` into `templateFile` with the settings' options (the default
// seed when none is set), reporting progress; fills the report's training figures and returns
// the trainer's result code.
OKAVision::int32 TrainAuthoredTemplates(const OKAVision::ObjectModel<float>& model,
                                        const OKAVision::EdgeModel& edges,
                                        const CADAuthoringSettings& settings,
                                        const CADAuthoringProgress& progress,
                                        const fs::path& templateFile, CADAuthoringReport& report) {
  LinemodOptions options = settings.mTraining;
  if (!options.mSeed) options.mSeed = kDefaultCADTrainingSeed;
  OKAVision::Linemod::LinemodTrainer trainer(options);
  if (progress) {
    trainer.setProgressCallback([&progress](OKAVision::int32 made, OKAVision::int32 wanted) {
      progress("training templates", made, wanted);
    });
  }
  OKAVision::int32 result = -1;
  const auto start = std::chrono::steady_clock::now();
  // The training runs on a thread of its own; its seeded draws are the same on any thread.
  std::thread training(
      [&] { result = trainer.train(templateFile, model, settings.mCamera, &edges); });
  training.join();
  report.mTrainingSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto& statistics = trainer.lastTraining();
  report.mTemplates = statistics.mTemplatesMade;
  report.mViewsSampled = statistics.mViewsSampled;
  report.mViewsRejected = statistics.mViewsTried - statistics.mTemplatesMade;
  return result;
}

}  // namespace

CADAuthoringReport authorCADTarget(const fs::path& targetDataPath, const std::string& name,
                                   const CADAuthoringSettings& settings,
                                   const CADAuthoringProgress& progress) {
  CADAuthoringReport report;
  if (!isSafeTargetName(name)) {
    return AuthoringFailed(report, "the target name \"" + name + "\" is not usable in a path");
  }
  const std::string broken = CheckAuthoringSettings(settings);
  if (!broken.empty()) return AuthoringFailed(report, broken);
  std::error_code ec;
  if (!fs::is_regular_file(settings.mMeshFile, ec)) {
    return AuthoringFailed(report, "the mesh file " + settings.mMeshFile.string() +
                                       " is not a regular file");
  }
  report.mFolder = targetFolder(targetDataPath, name);
  std::string error;
  // Removes the staging folder on every early return.
  const std::unique_ptr<StagedTargetFolder> staged =
      StagedTargetFolder::begin(targetDataPath, name, error);
  if (!staged) return AuthoringFailed(report, error);
  const fs::path& staging = staged->staging();

  if (progress) progress("reading the mesh", 0, 0);
  const Eigen::Vector3f up(0.0f, 1.0f, 0.0f);
  const OKAVision::ObjectModel<float> source(OKAVision::WideFromPath(settings.mMeshFile), name, "",
                                             up, settings.mMetresPerUnit);
  const std::shared_ptr<OKAVision::MeshModel> sourceMesh = source.getMeshModel(false);
  if (!sourceMesh->mLoaded) {
    return AuthoringFailed(report, MeshReadFailure(settings.mMeshFile, *sourceMesh));
  }
  if (sourceMesh->mIndices.empty()) {
    return AuthoringFailed(report,
                           "the mesh file " + settings.mMeshFile.string() + " holds no triangles");
  }
  const fs::path modelFile = staging / TargetFiles::kCADModelFile;
  if (!OKAVision::writeMeshModelObj(*sourceMesh, modelFile, 1000.0f, &error)) {
    return AuthoringFailed(report, error);
  }

  // Everything below works on the model as the library will read it.
  const OKAVision::ObjectModel<float> model(OKAVision::WideFromPath(modelFile), name, "", up,
                                            0.001f);
  const std::shared_ptr<OKAVision::MeshModel> mesh = model.getMeshModel(true);
  if (!mesh->mLoaded || mesh->mIndices.empty()) {
    return AuthoringFailed(report, "the written model " + modelFile.string() +
                                       " cannot be read: " + mesh->mError);
  }
  report.mVertices = static_cast<int>(mesh->mVertices.size());
  report.mTriangles = static_cast<int>(mesh->mIndices.size() / 3);
  report.mExtent = mesh->mBoundingBoxMax - mesh->mBoundingBoxMin;
  report.mRadius = mesh->mMaxDistance;

  if (progress) progress("generating the edge model", 0, 0);
  const OKAVision::EdgeModel edges = OKAVision::generateEdgeModel(*mesh, settings.mEdges);
  report.mSharpEdges = edges.mNumSharpEdges;
  report.mSilhouetteCandidates = static_cast<int>(edges.mEdges.size()) - edges.mNumSharpEdges;
  for (const auto& edge : edges.mEdges) report.mSamplePoints += static_cast<int>(edge.mSamplePoints.size());
  if (edges.mEdges.empty()) return AuthoringFailed(report, "the mesh has no edges");
  if (!OKAVision::writeEdgeModelFile(edges, staging / TargetFiles::kCADEdgeModelFile, false,
                                     &error)) {
    return AuthoringFailed(report, error);
  }
  AddSizeWarnings(report, settings);
  if (report.mRadius > settings.mTraining.mMaxRadius) {
    return AuthoringFailed(report, "the object (" + Metres(report.mRadius) +
                                       " from its centre to its farthest point) reaches beyond "
                                       "the farthest camera distance " +
                                       Metres(settings.mTraining.mMaxRadius) +
                                       " (is the unit right?)");
  }

  const OKAVision::int32 result = TrainAuthoredTemplates(model, edges, settings, progress,
                                                         staging / TargetFiles::kCADTemplateFile,
                                                         report);
  if (result != OKAVision::Linemod::kTrainingSaved) {
    return AuthoringFailed(report,
                           TrainingFailure(result, staging / TargetFiles::kCADTemplateFile));
  }
  if (!staged->commit(error)) return AuthoringFailed(report, error);
  report.mOk = true;
  return report;
}

}  // namespace RIRERI
