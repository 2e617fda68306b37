// make_cad_target: makes a CAD target folder (model, edge model, trained templates) from a mesh.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "OKAAPI/Private/CalibrationFile.h"
#include "RIRERI/ObjectTracker/Framework/CADTargetAuthoring.h"
#include "support/CADModelWriter.h"
#include "support/CommandLine.h"
#include "support/TestPaths.h"

namespace {

constexpr const char* kUsage = R"(Usage: make_cad_target --out <target data folder> --name <name>
                       (--mesh <model file> | --shape box|lblock|cylinder)
                       --calibration <calibration file>
                       [--unit mm|cm|m] [--templates <n>] [--features <n>] [--seed <n>]
                       [--distance <near>,<far>] [--elevation <low>,<high>]
                       [--inplane <first>,<last>,<step>] [--view-factor <n>]
                       [--views random|spread|farthest]
                       [--spacing <metres>] [--crease <degrees>] [--texture <pixels>]

Writes <target data folder>/TRACK_<name>/ with
  TRACK_CAD_TARGET_CAD_MODEL.obj  the mesh in millimetres, its own origin and axes, with its .mtl
                                  and textures (PNG) beside it
  TRACK_CAD_TARGET_EDGE_MODEL.dat crease edges and silhouette candidates, sampled along each edge
  TRACK_CAD_TARGET_TEMPLATE.dat   gradient templates trained for the camera of the calibration
An existing target of that name is replaced only when everything was made.

  --mesh <file>          OBJ (with its MTL and textures), PLY, STL, glTF, ... (what Assimp reads)
  --shape <solid>        a built-in test solid instead: box (80 x 50 x 30 mm), lblock or cylinder
  --texture <pixels>     side of the built-in solid's checker texture, 0 for none (default 64)
  --calibration <file>   camera calibration JSON ("Resolution", "FocalLength", "PrincipalPoint")
  --unit mm|cm|m         unit of the mesh file's coordinates (default mm)
  --templates <n>        templates to train (default 1000)
  --features <n>         features per template (default 127)
  --seed <n>             seed of the view sampling and feature choice (default 1); the same input
                         and seed give byte-identical files
  --distance near,far    camera distances from the object's centre in metres (default 0.3,0.6)
  --elevation low,high   camera elevations in degrees (default 10,70)
  --inplane a,b,step     rotations about the optical axis in degrees, b excluded (default -20,20,10)
  --view-factor <n>      views sampled per wanted template (default 2)
  --views <order>        camera positions: random (drawn, in that order; default), spread
                         (evenly over directions and distances, every prefix too) or farthest
                         (drawn, in farthest-point order)
  --spacing <metres>     distance between edge sample points (default 0.004)
  --crease <degrees>     face-normal angle from which an edge is sharp (default 44)
  --threads <n>          threads for training (default: the machine's cores); the files do not
                         depend on it

Training needs OpenGL: an X display, or Mesa's EGL when there is none.
)";

constexpr float kRadiansPerDegree = 3.14159265358979f / 180.0f;

int failWith(const std::string& message) {
  return okaapi_test::ReportToolFailure("make_cad_target", message);
}

// True while a progress line waits for its end.
bool gProgressLineOpen = false;

void EndProgressLine() {
  if (gProgressLineOpen) std::fprintf(stderr, "\n");
  gProgressLineOpen = false;
}

void ShowProgress(const std::string& stage, int done, int total) {
  if (total > 0) {
    std::fprintf(stderr, "\r%s: %d / %d", stage.c_str(), done, total);
    gProgressLineOpen = done < total;
    if (done >= total) std::fprintf(stderr, "\n");
  } else {
    EndProgressLine();
    std::fprintf(stderr, "%s\n", stage.c_str());
  }
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  okaapi_test::CommandLine line(
      {"--out", "--name", "--mesh", "--shape", "--texture", "--calibration", "--unit",
       "--templates", "--features", "--seed", "--distance", "--elevation", "--inplane",
       "--view-factor", "--views", "--spacing", "--crease", "--threads"},
      {"--help", "-h"});
  if (!line.parse(argc, argv)) return failWith(line.error());
  if (line.wantsHelp()) {
    std::cout << kUsage;
    return 0;
  }
  if (!line.has("--out") || !line.has("--name") || !line.has("--calibration")) {
    return failWith("--out, --name and --calibration are required");
  }
  if (line.has("--mesh") == line.has("--shape")) return failWith("give either --mesh or --shape");

  RIRERI::CADAuthoringSettings settings;
  auto& training = settings.mTraining;
  const auto templates = line.integer("--templates", training.mNumTemplates);
  const auto features = line.integer("--features", static_cast<long long>(training.mNumFeatures));
  const auto seed = line.integer("--seed", RIRERI::kDefaultCADTrainingSeed);
  const auto viewFactor = line.integer("--view-factor", training.mViewFactor);
  const auto texture = line.integer("--texture", 64);
  const auto distance = line.numbers("--distance", 2, {training.mMinRadius, training.mMaxRadius});
  const auto elevation = line.numbers("--elevation", 2, {10.0, 70.0});
  const auto inplane = line.numbers("--inplane", 3, {-20.0, 20.0, 10.0});
  const auto spacing = line.number("--spacing", settings.mEdges.sampleSpacing);
  const auto crease = line.number("--crease", settings.mEdges.creaseAngle);
  const auto threads =
      line.integer("--threads", std::max(1u, std::thread::hardware_concurrency()));
  if (!templates || !features || !seed || !viewFactor || !texture || !distance || !elevation ||
      !inplane || !spacing || !crease || !threads) {
    return failWith(line.error());
  }
  if (*templates < 1 || *templates > 100000 || *features < 1 || *features > 4096 || *seed < 0 ||
      *seed > 4294967295LL || *viewFactor < 1 || *viewFactor > 100 || *texture < 0 ||
      *texture > 4096 || *threads < 1 || *threads > 256) {
    return failWith("--templates must be 1 to 100000, --features 1 to 4096, --seed 0 to "
                    "4294967295, --view-factor 1 to 100, --texture 0 to 4096, --threads 1 to 256");
  }
  training.mNumThreads = static_cast<int>(*threads);
  training.mNumTemplates = static_cast<int>(*templates);
  training.mNumFeatures = static_cast<OKAVision::uint64>(*features);
  training.mSeed = static_cast<OKAVision::uint32>(*seed);
  training.mViewFactor = static_cast<int>(*viewFactor);
  training.mMinRadius = static_cast<float>((*distance)[0]);
  training.mMaxRadius = static_cast<float>((*distance)[1]);
  training.mMinElevation = static_cast<float>((*elevation)[0]) * kRadiansPerDegree;
  training.mMaxElevation = static_cast<float>((*elevation)[1]) * kRadiansPerDegree;
  training.mMinInplaneRotation = static_cast<float>((*inplane)[0]) * kRadiansPerDegree;
  training.mMaxInplaneRotation = static_cast<float>((*inplane)[1]) * kRadiansPerDegree;
  training.mInplaneRotationStep = static_cast<float>((*inplane)[2]) * kRadiansPerDegree;
  settings.mEdges.sampleSpacing = static_cast<float>(*spacing);
  settings.mEdges.creaseAngle = static_cast<float>(*crease);

  const std::string views = line.text("--views", "random");
  if (views == "spread") {
    training.mViewSelection = OKAVision::Linemod::kViewSelectionSpread;
  } else if (views == "random") {
    training.mViewSelection = OKAVision::Linemod::kViewSelectionRandom;
  } else if (views == "farthest") {
    training.mViewSelection = OKAVision::Linemod::kViewSelectionFarthest;
  } else {
    return failWith("--views must be spread, random or farthest");
  }
  const std::string unit = line.text("--unit", "mm");
  if (unit == "mm") {
    settings.mMetresPerUnit = 0.001f;
  } else if (unit == "cm") {
    settings.mMetresPerUnit = 0.01f;
  } else if (unit == "m") {
    settings.mMetresPerUnit = 1.0f;
  } else {
    return failWith("--unit must be mm, cm or m");
  }

  TALVIQ::CameraCalibration calibration;
  const std::string calibrationFile = line.text("--calibration", "");
  if (!TALVIQ::readCalibrationJson(calibrationFile, calibration)) {
    return failWith("cannot read the calibration file " + calibrationFile);
  }
  settings.mCamera = OKAVision::Linemod::TemplateCamera::make(
      calibration.width, calibration.height, static_cast<float>(calibration.fx),
      static_cast<float>(calibration.fy), static_cast<float>(calibration.cx),
      static_cast<float>(calibration.cy));
  const std::string cameraFault = RIRERI::checkAuthoringCamera(settings.mCamera);
  if (!cameraFault.empty()) return failWith(okaapi_test::AboutFile(calibrationFile, cameraFault));

  std::filesystem::path scratch;
  if (line.has("--shape")) {
    const std::string shape = line.text("--shape", "");
    okaapi_test::CADSolid solid;
    if (shape == "box") {
      solid = okaapi_test::MakeBoxSolid();
    } else if (shape == "lblock") {
      solid = okaapi_test::MakeLBlockSolid();
    } else if (shape == "cylinder") {
      solid = okaapi_test::MakeCylinderSolid();
    } else {
      return failWith("--shape must be box, lblock or cylinder");
    }
    scratch = okaapi_test::MakeTempDir("make_cad_target");
    settings.mMeshFile = scratch / (solid.mName + ".obj");
    settings.mMetresPerUnit = 0.001f;
    std::string error;
    const OKAVision::RGBImage picture =
        *texture > 0 ? okaapi_test::MakeCADTexture(static_cast<int>(*texture)) : OKAVision::RGBImage();
    if (!okaapi_test::WriteCADModelFiles(solid, settings.mMeshFile, picture, &error)) {
      return failWith(error);
    }
  } else {
    settings.mMeshFile = line.text("--mesh", "");
  }

  const RIRERI::CADAuthoringReport report = RIRERI::authorCADTarget(
      line.text("--out", ""), line.text("--name", ""), settings, &ShowProgress);
  if (!scratch.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  }
  EndProgressLine();
  for (const std::string& warning : report.mWarnings) {
    std::fprintf(stderr, "warning: %s\n", warning.c_str());
  }
  if (!report.mOk) {
    const std::string input = line.has("--mesh") ? line.text("--mesh", "")
                                                 : "the built-in " + line.text("--shape", "");
    return failWith(okaapi_test::AboutFile(input, report.mError));
  }
  std::fprintf(stderr,
               "mesh: %d vertices, %d triangles, %.1f x %.1f x %.1f mm, radius %.1f mm\n"
               "edges: %d sharp, %d silhouette candidates, %d sample points\n"
               "templates: %d made from %d sampled views, %d views rejected, %.1f s\n",
               report.mVertices, report.mTriangles, report.mExtent.x() * 1000.0,
               report.mExtent.y() * 1000.0, report.mExtent.z() * 1000.0,
               report.mRadius * 1000.0, report.mSharpEdges, report.mSilhouetteCandidates,
               report.mSamplePoints, report.mTemplates, report.mViewsSampled,
               report.mViewsRejected, report.mTrainingSeconds);
  std::cout << "wrote " << report.mFolder.string() << "\n";
  return 0;
}
