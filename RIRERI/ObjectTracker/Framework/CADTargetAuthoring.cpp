#include "RIRERI/ObjectTracker/Framework/CADTargetAuthoring.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <tuple>
#include <utility>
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
// An object that spans fewer pixels than this at the nearest camera gives no template of the
// default feature count: training would run through every view and fail.
constexpr float kLeastTemplateSpanPixels = 32.0f;
// Diameters (metres) of the objects a hand-held camera tracks; a mesh outside them at the
// given unit is taken to be in another unit.
constexpr float kSmallestObject = 0.005f;
constexpr float kLargestObject = 5.0f;
// The centred detection ellipse's height as a share of the shorter image side, and the share
// an object spans at the fitted band's far end.
constexpr float kEllipseShare = 2.0f / 3.0f;
constexpr float kFarSpanShare = 1.0f / 6.0f;
// Spans within this factor of a bound count as meeting it (the fitted band meets both exactly).
constexpr float kSpanTolerance = 1.01f;
// The fitted band's nearest distance in object radii: a camera nearer sits almost on the mesh.
constexpr float kNearestRadii = 1.5f;
constexpr float kDegreesPerRadian = 57.2957795f;
// Edge sample spacings per mesh diameter when fitted: a box's visible edges then hold some 200
// samples, enough for the default 127 features; bounded so that large meshes keep the edge
// model small and tiny ones do not sample below a pixel's width at their fitted band.
constexpr float kSampleSpacingsAcross = 50.0f;
constexpr float kFinestSampleSpacing = 0.0005f;
constexpr float kCoarsestSampleSpacing = 0.004f;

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

std::string Band(float nearest, float farthest) {
  std::ostringstream text;
  text.precision(2);
  text << std::fixed << nearest << " .. " << farthest << " m";
  return text.str();
}

float Diameter(float radius, float distance, const TemplateCamera& camera) {
  const float focal = std::min(camera.mFocalLength.x(), camera.mFocalLength.y());
  return 2.0f * radius * focal / distance;
}

// A unit in which a mesh `unitsAcross` across has a hand-held object's size, nearest to a
// 20-centimetre object; empty when none does or `current` already does.
std::string PlausibleUnit(float unitsAcross, float current) {
  const auto plausible = [](float metres) {
    return metres >= kSmallestObject && metres <= kLargestObject;
  };
  if (plausible(unitsAcross * current)) return std::string();
  std::string best;
  float bestOff = 0.0f;
  for (const auto& [name, metres] : {std::pair<const char*, float>{"mm", 0.001f},
                                     {"cm", 0.01f}, {"m", 1.0f}}) {
    const float across = unitsAcross * metres;
    if (!plausible(across)) continue;
    const float off = std::abs(std::log(across / 0.2f));
    if (best.empty() || off < bestOff) {
      best = name;
      bestOff = off;
    }
  }
  return best;
}

std::string UnitName(float metresPerUnit) {
  if (metresPerUnit == 0.001f) return "millimetres";
  if (metresPerUnit == 0.01f) return "centimetres";
  if (metresPerUnit == 1.0f) return "metres";
  return Metres(metresPerUnit) + " units";
}

std::string UnitWord(const std::string& unit) {
  return unit == "mm" ? "millimetres" : unit == "cm" ? "centimetres" : "metres";
}

// The size checks made before training: the reason the mesh cannot be trained with these
// settings (empty when it can), with the report's unit suggestion set; warnings for bands that
// waste views.
std::string CheckMeshSize(CADAuthoringReport& report, const CADAuthoringSettings& settings,
                          float unitsAcross) {
  const LinemodOptions& t = settings.mTraining;
  const TemplateCamera& c = settings.mCamera;
  const float across = 2.0f * report.mRadius;
  report.mMeshUnitsAcross = unitsAcross;
  report.mSuggestedUnit = PlausibleUnit(unitsAcross, settings.mMetresPerUnit);
  std::ostringstream size;
  size.precision(3);
  size << "the mesh is " << unitsAcross << " units across, ";
  if (across < 0.01f) {
    size << across * 1000.0f << " mm";
  } else {
    size << across << " m";
  }
  size << " in " << UnitName(settings.mMetresPerUnit);
  const std::string unitHint =
      report.mSuggestedUnit.empty()
          ? std::string()
          : ": is it in " + UnitWord(report.mSuggestedUnit) + "?";
  if (!(across >= kSmallestObject)) {
    return size.str() + ", too small for a camera to track" + unitHint;
  }
  if (!(across <= kLargestObject)) {
    return size.str() + ", too large for a hand-held camera to see whole" + unitHint;
  }
  report.mSuggestedUnit.clear();
  const std::pair<float, float> fitted = fittedCADDistanceBand(report.mRadius, c);
  if (report.mRadius >= t.mMinRadius) {
    return size.str() + ": the nearest camera distance " + Metres(t.mMinRadius) +
           " lies inside it; a band that fits it is " + Band(fitted.first, fitted.second);
  }
  if (report.mNearSpanPixels < kLeastTemplateSpanPixels) {
    return size.str() + ", about " + std::to_string(int(report.mNearSpanPixels)) +
           " pixels across at the nearest distance " + Metres(t.mMinRadius) +
           ", too few for a template; a band that fits it is " +
           Band(fitted.first, fitted.second);
  }
  const float imageSide = static_cast<float>(std::min(c.mResolution.x(), c.mResolution.y()));
  if (report.mFarSpanPixels * kSpanTolerance < kSmallestUsefulSpanPixels) {
    report.mWarnings.push_back(
        "the mesh is small for the distance band: about " +
        std::to_string(int(report.mFarSpanPixels)) + " pixels across at " +
        Metres(t.mMaxRadius) + ", where its templates have few edges; a band that fits it is " +
        Band(fitted.first, fitted.second));
  }
  if (report.mNearSpanPixels > kSpanTolerance * kEllipseShare * imageSide) {
    report.mWarnings.push_back(
        "the mesh is large for the distance band: about " +
        std::to_string(int(report.mNearSpanPixels)) + " pixels across at " +
        Metres(t.mMinRadius) + ", more than the centred detection area; nearer than " +
        Metres(fitted.first) + " it overflows the area the detector searches, so templates of "
        "those views are wasted; a band that fits it is " +
        Band(fitted.first, fitted.second));
  }
  return std::string();
}

// Lines that tell what the training covers.
void AddTrainingDetails(CADAuthoringReport& report, const CADAuthoringSettings& settings) {
  const LinemodOptions& t = settings.mTraining;
  std::ostringstream band;
  band.precision(3);
  band << "distances " << Band(t.mMinRadius, t.mMaxRadius) << " (the mesh about "
       << int(report.mNearSpanPixels) << " .. " << int(report.mFarSpanPixels)
       << " pixels across), elevations " << std::lround(t.mMinElevation * kDegreesPerRadian)
       << " .. " << std::lround(t.mMaxElevation * kDegreesPerRadian) << " degrees above the plane "
       << "across the up axis (" << settings.mUp.x() << ", " << settings.mUp.y() << ", "
       << settings.mUp.z() << ")";
  report.mDetails.push_back(band.str());
  report.mDetails.push_back("edge sample points every " + Metres(settings.mEdges.sampleSpacing));
  int rolls = 0;
  for (float theta = t.mMinInplaneRotation; theta < t.mMaxInplaneRotation && rolls < 10000;
       theta += t.mInplaneRotationStep) {
    ++rolls;
  }
  std::ostringstream roll;
  roll << "rolls about the optical axis " << std::lround(t.mMinInplaneRotation * kDegreesPerRadian)
       << " .. "
       << std::lround((t.mMinInplaneRotation + float(std::max(0, rolls - 1)) *
                                                   t.mInplaneRotationStep) *
                      kDegreesPerRadian)
       << " degrees in " << rolls << " steps of "
       << std::lround(t.mInplaneRotationStep * kDegreesPerRadian)
       << " degrees; a view rolled farther, seen from outside these bands or nearer than the "
          "detection area holds is not found by the detector";
  report.mDetails.push_back(roll.str());
  // Directions per camera position: the band's solid angle over the positions of one distance
  // step (matches tolerate about 15 % of distance).
  const double positions = double(t.mNumTemplates) / std::max(1, rolls);
  const double solid = 2.0 * 3.14159265358979 *
                       (std::sin(double(t.mMaxElevation)) - std::sin(double(t.mMinElevation)));
  const double steps = std::max(1.0, std::log(double(t.mMaxRadius) / t.mMinRadius) / std::log(1.15));
  const double spacing = std::sqrt(solid * steps / std::max(1.0, positions)) * kDegreesPerRadian;
  std::ostringstream views;
  views.precision(3);
  views << "about " << std::lround(positions) << " camera positions: neighbouring views about "
        << std::lround(spacing) << " degrees apart in each of " << std::lround(steps)
        << " distance steps of 15 %; views between templates more than about 10 degrees from "
           "the nearest are missed (more templates make them denser)";
  report.mDetails.push_back(views.str());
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

// Why a target named `name` cannot be authored with `settings` before its mesh is read; empty
// when it can.
std::string CheckAuthoringRequest(const std::string& name, const CADAuthoringSettings& settings) {
  if (!isSafeTargetName(name)) return "the target name \"" + name + "\" is not usable in a path";
  const std::string broken = CheckAuthoringSettings(settings);
  if (!broken.empty()) return broken;
  if (!settings.mUp.allFinite() || !(settings.mUp.norm() > 0.0f)) {
    return "the up axis must be a finite non-zero vector";
  }
  std::error_code ec;
  if (!fs::is_regular_file(settings.mMeshFile, ec)) {
    return "the mesh file " + settings.mMeshFile.string() + " is not a regular file";
  }
  return std::string();
}

// The settings the target is authored with: `settings` with the unit axis `up` and, where they
// ask for it, the distance band and edge sample spacing fitted to a mesh of report.mRadius;
// sets the report's band and its spans in pixels.
CADAuthoringSettings FitAuthoringSettings(const CADAuthoringSettings& settings,
                                          const Eigen::Vector3f& up, CADAuthoringReport& report) {
  CADAuthoringSettings used = settings;
  used.mUp = up;
  LinemodOptions& training = used.mTraining;
  if (settings.mFitDistanceBand && std::isfinite(report.mRadius) && report.mRadius > 0.0f) {
    std::tie(training.mMinRadius, training.mMaxRadius) =
        fittedCADDistanceBand(report.mRadius, settings.mCamera);
  }
  if (settings.mFitSampleSpacing && std::isfinite(report.mRadius) && report.mRadius > 0.0f) {
    used.mEdges.sampleSpacing = fittedCADSampleSpacing(report.mRadius);
  }
  report.mNearest = training.mMinRadius;
  report.mFarthest = training.mMaxRadius;
  report.mNearSpanPixels = Diameter(report.mRadius, training.mMinRadius, settings.mCamera);
  report.mFarSpanPixels = Diameter(report.mRadius, training.mMaxRadius, settings.mCamera);
  return used;
}

// The edge model of `mesh` with the settings' edge options; sets the report's edge figures.
OKAVision::EdgeModel GenerateAuthoredEdges(const OKAVision::MeshModel& mesh,
                                           const CADAuthoringSettings& used,
                                           CADAuthoringReport& report) {
  OKAVision::EdgeModel edges = OKAVision::generateEdgeModel(mesh, used.mEdges);
  report.mSharpEdges = edges.mNumSharpEdges;
  report.mSilhouetteCandidates = static_cast<int>(edges.mEdges.size()) - edges.mNumSharpEdges;
  for (const auto& edge : edges.mEdges) {
    report.mSamplePoints += static_cast<int>(edge.mSamplePoints.size());
  }
  return edges;
}

// Why training gave too few templates, with what would give more.
std::string TooFewViewsFailure(const CADAuthoringReport& report,
                               const CADAuthoringSettings& used) {
  const LinemodOptions& training = used.mTraining;
  std::ostringstream reason;
  reason.precision(3);
  reason << "only " << report.mTemplates << " of " << training.mNumTemplates
         << " views gave a template (" << report.mSamplePoints
         << " edge sample points, a view needs " << training.mNumFeatures
         << " visible ones spread over distinct pixels, the mesh spans "
         << int(report.mFarSpanPixels) << " pixels at the farthest distance "
         << Metres(training.mMaxRadius)
         << "): sample the edges more finely (a spacing of "
         << Metres(used.mEdges.sampleSpacing / 2.0f)
         << "), bring the band's far end closer, or lower the number of features";
  return reason.str();
}

}  // namespace

CADAuthoringSettings defaultCADAuthoringSettings() {
  CADAuthoringSettings settings;
  settings.mFitDistanceBand = true;
  settings.mFitSampleSpacing = true;
  LinemodOptions& t = settings.mTraining;
  t.mNumTemplates = 3000;
  t.mMinElevation = 0.0f;
  t.mMaxElevation = 80.0f / kDegreesPerRadian;
  t.mMinInplaneRotation = -40.0f / kDegreesPerRadian;
  t.mMaxInplaneRotation = 45.0f / kDegreesPerRadian;
  t.mInplaneRotationStep = 10.0f / kDegreesPerRadian;
  return settings;
}

float fittedCADSampleSpacing(float radius) {
  return std::clamp(2.0f * radius / kSampleSpacingsAcross, kFinestSampleSpacing,
                    kCoarsestSampleSpacing);
}

std::pair<float, float> fittedCADDistanceBand(float radius, const TemplateCamera& camera) {
  const float focal = std::min(camera.mFocalLength.x(), camera.mFocalLength.y());
  const float side = static_cast<float>(std::min(camera.mResolution.x(), camera.mResolution.y()));
  const float across = 2.0f * radius * focal;
  const float nearest = std::max(across / (kEllipseShare * side), kNearestRadii * radius);
  const float farthest = std::max(across / (kFarSpanShare * side), 2.0f * nearest);
  return {nearest, farthest};
}

CADAuthoringReport authorCADTarget(const fs::path& targetDataPath, const std::string& name,
                                   const CADAuthoringSettings& settings,
                                   const CADAuthoringProgress& progress) {
  CADAuthoringReport report;
  const std::string refused = CheckAuthoringRequest(name, settings);
  if (!refused.empty()) return AuthoringFailed(report, refused);
  report.mFolder = targetFolder(targetDataPath, name);
  std::string error;
  // Removes the staging folder on every early return.
  const std::unique_ptr<StagedTargetFolder> staged =
      StagedTargetFolder::begin(targetDataPath, name, error);
  if (!staged) return AuthoringFailed(report, error);
  const fs::path& staging = staged->staging();

  if (progress) progress("reading the mesh", 0, 0);
  const Eigen::Vector3f up = settings.mUp.normalized();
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
  // Size checks come before anything is written or trained.
  report.mRadius = sourceMesh->mMaxDistance;
  const CADAuthoringSettings used = FitAuthoringSettings(settings, up, report);
  const std::string unusable =
      CheckMeshSize(report, used, 2.0f * report.mRadius / settings.mMetresPerUnit);
  if (!unusable.empty()) return AuthoringFailed(report, unusable);
  AddTrainingDetails(report, used);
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
  const OKAVision::EdgeModel edges = GenerateAuthoredEdges(*mesh, used, report);
  if (edges.mEdges.empty()) return AuthoringFailed(report, "the mesh has no edges");
  if (!OKAVision::writeEdgeModelFile(edges, staging / TargetFiles::kCADEdgeModelFile, false,
                                     &error)) {
    return AuthoringFailed(report, error);
  }

  const OKAVision::int32 result = TrainAuthoredTemplates(model, edges, used, progress,
                                                         staging / TargetFiles::kCADTemplateFile,
                                                         report);
  if (result == OKAVision::Linemod::kTrainingTooFewViews) {
    return AuthoringFailed(report, TooFewViewsFailure(report, used));
  }
  if (result != OKAVision::Linemod::kTrainingSaved) {
    return AuthoringFailed(report,
                           TrainingFailure(result, staging / TargetFiles::kCADTemplateFile));
  }
  if (!staged->commit(error)) return AuthoringFailed(report, error);
  report.mOk = true;
  return report;
}

}  // namespace RIRERI
