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
                       [--unit mm|cm|m] [--up +x|-x|+y|-y|+z|-z]
                       [--templates <n>] [--features <n>] [--seed <n>]
                       [--distance <near>,<far>] [--elevation <low>,<high>]
                       [--inplane <first>,<last>,<step>] [--view-factor <n>]
                       [--views random|spread|farthest]
                       [--spacing <metres>] [--crease <degrees>] [--texture <pixels>]
                       [--verbose]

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
  --unit mm|cm|m         unit of the mesh file's coordinates (default mm); a mesh whose size is
                         implausible in that unit (under 5 mm or over 5 m across) is refused
                         before training, naming the unit that fits
  --up <axis>            the mesh's up axis: +y (default), +z for most CAD exports, or any of
                         +x -x +y -y +z -z; the target keeps the mesh's own axes (poses are
                         reported in them), only the training views turn about this axis
  --templates <n>        templates to train (default 3000)
  --features <n>         features per template (default 127)
  --seed <n>             seed of the view sampling and feature choice (default 1); the same input
                         and seed give byte-identical files
  --distance near,far    camera distances from the object's centre in metres (default: fitted to
                         the mesh and camera, from where the mesh fills the centred detection
                         area, two thirds of the shorter image side, to where it spans a sixth
                         of that side)
  --elevation low,high   camera elevations above the plane across the up axis, in degrees
                         (default 0,80; -90,90 is the whole sphere)
  --inplane a,b,step     rotations about the optical axis in degrees, b excluded (default
                         -40,45,10: -40 .. 40, which the matching's tolerance widens to +-45)
  --view-factor <n>      views sampled per wanted template (default 2)
  --views <order>        camera positions: random (drawn, in that order; default), spread
                         (evenly over directions and distances, every prefix too) or farthest
                         (drawn, in farthest-point order)
  --spacing <metres>     distance between edge sample points (default: a fiftieth of the mesh's
                         diameter, 0.0005 to 0.004)
  --crease <degrees>     face-normal angle from which an edge is sharp (default 44)
  --threads <n>          threads for training (default: the machine's cores); the files do not
                         depend on it
  --verbose              also tell what the templates cover (bands, the mesh's size in pixels,
                         how far apart neighbouring views are): a view outside it is not detected

Training needs OpenGL: an X display, or Mesa's EGL when there is none.
)";

// Option values arrive in degrees while the training settings hold radians; this converts them on
// the way in.
constexpr float kRadiansPerDegree = 3.14159265358979f / 180.0f;

// Reports the message through the shared tool helper; main returns the helper's result as the exit
// status.
int failWith(const std::string& message) {
  return okaapi_test::ReportToolFailure("make_cad_target", message);
}

// True while a progress line waits for its end.
bool gProgressLineOpen = false;

// Ends a progress line that is still open so that the next output starts on a line of its own;
// calling it again does nothing.
void EndProgressLine() {
  if (gProgressLineOpen) std::fprintf(stderr, "\n");
  gProgressLineOpen = false;
}

// With a positive total, rewrites one stderr line in place through the carriage return and leaves
// it open until done reaches total: 3 of 10 prints "\rstage: 3 / 10" and stays open, while 10 of
// 10 ends the line. A total of zero or less prints the stage on a line of its own and closes any
// open progress line first.
void ShowProgress(const std::string& stage, int done, int total) {
  if (total > 0) {
    std::fprintf(stderr, "\r%s: %d / %d", stage.c_str(), done, total);
    gProgressLineOpen = done < total;
    if (done >= total) std::fprintf(stderr, "\n");
  } else {
    EndProgressLine();
    std::fprintf(stderr, "%s\n", stage.c_str());
  }
  // The flush makes a partial line, which has no newline to push it out, appear at once.
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // The first list names options that take a value, the second names flags that take none.
  okaapi_test::CommandLine line(
      {"--out", "--name", "--mesh", "--shape", "--texture", "--calibration", "--unit",
       "--templates", "--features", "--seed", "--distance", "--elevation", "--inplane",
       "--view-factor", "--views", "--spacing", "--crease", "--threads", "--up"},
      {"--help", "-h", "--verbose"});
  if (!line.parse(argc, argv)) return failWith(line.error());
  if (line.wantsHelp()) {
    std::cout << kUsage;
    return 0;
  }
  if (!line.has("--out") || !line.has("--name") || !line.has("--calibration")) {
    return failWith("--out, --name and --calibration are required");
  }
  // The two has() results are equal both when both options are given and when neither is, so
  // exactly one source of the mesh passes.
  if (line.has("--mesh") == line.has("--shape")) return failWith("give either --mesh or --shape");

  // Each option's default below is read from these library settings, so an option left out keeps
  // the library's value.
  RIRERI::CADAuthoringSettings settings = RIRERI::defaultCADAuthoringSettings();
  auto& training = settings.mTraining;
  // Used to show the radian defaults in degrees and to print the final report in degrees.
  constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979;
  const auto templates = line.integer("--templates", training.mNumTemplates);
  const auto features = line.integer("--features", static_cast<long long>(training.mNumFeatures));
  const auto seed = line.integer("--seed", RIRERI::kDefaultCADTrainingSeed);
  const auto viewFactor = line.integer("--view-factor", training.mViewFactor);
  const auto texture = line.integer("--texture", 64);
  // The defaults are passed in the order the option lists its values: near then far, low then
  // high, first, last and step.
  const auto distance = line.numbers("--distance", 2, {training.mMinRadius, training.mMaxRadius});
  const auto elevation =
      line.numbers("--elevation", 2, {training.mMinElevation * kDegreesPerRadian,
                                      training.mMaxElevation * kDegreesPerRadian});
  const auto inplane =
      line.numbers("--inplane", 3, {training.mMinInplaneRotation * kDegreesPerRadian,
                                    training.mMaxInplaneRotation * kDegreesPerRadian,
                                    training.mInplaneRotationStep * kDegreesPerRadian});
  const auto spacing = line.number("--spacing", settings.mEdges.sampleSpacing);
  const auto crease = line.number("--crease", settings.mEdges.creaseAngle);
  // hardware_concurrency may return 0; max keeps the default at one or more threads.
  const auto threads =
      line.integer("--threads", std::max(1u, std::thread::hardware_concurrency()));
  // An empty result means that option's value was not accepted; the command line's error text says
  // which and why.
  if (!templates || !features || !seed || !viewFactor || !texture || !distance || !elevation ||
      !inplane || !spacing || !crease || !threads) {
    return failWith(line.error());
  }
  // The seed's upper bound is the largest uint32, so the cast of the seed further down keeps its
  // value; distance, elevation, in-plane angles, spacing and crease get no range check here.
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
  // Without --distance the authoring is told to fit the band to the mesh and camera; the radii
  // copied next are then the library defaults.
  settings.mFitDistanceBand = !line.has("--distance");
  training.mMinRadius = static_cast<float>((*distance)[0]);
  training.mMaxRadius = static_cast<float>((*distance)[1]);
  training.mMinElevation = static_cast<float>((*elevation)[0]) * kRadiansPerDegree;
  training.mMaxElevation = static_cast<float>((*elevation)[1]) * kRadiansPerDegree;
  training.mMinInplaneRotation = static_cast<float>((*inplane)[0]) * kRadiansPerDegree;
  training.mMaxInplaneRotation = static_cast<float>((*inplane)[1]) * kRadiansPerDegree;
  training.mInplaneRotationStep = static_cast<float>((*inplane)[2]) * kRadiansPerDegree;
  // Likewise, the sample spacing is fitted to the mesh unless --spacing was given.
  settings.mFitSampleSpacing = !line.has("--spacing");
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
  const std::string up = line.text("--up", "+y");
  // A bare letter counts as positive: "z" becomes "+z".
  const std::string axis = up.size() == 1 ? "+" + up : up;
  // Accepts exactly a sign followed by x, y or z.
  if (axis.size() != 2 || (axis[0] != '+' && axis[0] != '-') || axis[1] < 'x' || axis[1] > 'z') {
    return failWith("--up must be one of +x -x +y -y +z -z");
  }
  settings.mUp = Eigen::Vector3f::Zero();
  // axis[1] - 'x' maps x, y and z to components 0, 1 and 2: "-z" gives (0, 0, -1).
  settings.mUp[axis[1] - 'x'] = axis[0] == '+' ? 1.0f : -1.0f;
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
  // The camera model used for training is built from the calibration's resolution, focal lengths
  // and principal point.
  settings.mCamera = OKAVision::Linemod::TemplateCamera::make(
      calibration.width, calibration.height, static_cast<float>(calibration.fx),
      static_cast<float>(calibration.fy), static_cast<float>(calibration.cx),
      static_cast<float>(calibration.cy));
  // An empty string means the camera was accepted; any other text is the reason it was not,
  // reported against the calibration file.
  const std::string cameraFault = RIRERI::checkAuthoringCamera(settings.mCamera);
  if (!cameraFault.empty()) return failWith(okaapi_test::AboutFile(calibrationFile, cameraFault));

  // Stays empty for --mesh; a non-empty path marks the temporary folder that is removed after
  // authoring.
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
    // The built-in solids are written in millimetres, so this overrides any --unit given.
    settings.mMetresPerUnit = 0.001f;
    std::string error;
    // A texture size of 0 passes an empty image, which means no texture.
    const OKAVision::RGBImage picture =
        *texture > 0 ? okaapi_test::MakeCADTexture(static_cast<int>(*texture)) : OKAVision::RGBImage();
    if (!okaapi_test::WriteCADModelFiles(solid, settings.mMeshFile, picture, &error)) {
      return failWith(error);
    }
  } else {
    settings.mMeshFile = line.text("--mesh", "");
  }

  // ShowProgress receives the stage text and counts from the authoring step.
  const RIRERI::CADAuthoringReport report = RIRERI::authorCADTarget(
      line.text("--out", ""), line.text("--name", ""), settings, &ShowProgress);
  // The temporary folder is removed whether authoring succeeded or not; the error_code overload
  // reports a failed removal there instead of throwing.
  if (!scratch.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  }
  // Closes a progress line left open so that warnings and details begin on fresh lines.
  EndProgressLine();
  for (const std::string& warning : report.mWarnings) {
    // Every warning carries the hint that an explicit --distance band sets the distances the
    // templates cover.
    std::fprintf(stderr, "warning: %s (--distance near,far sets a band)\n", warning.c_str());
  }
  if (line.has("--verbose")) {
    for (const std::string& detail : report.mDetails) {
      std::fprintf(stderr, "training: %s\n", detail.c_str());
    }
  }
  // The error names the mesh file or the built-in shape, and a unit that would fit is added when
  // the authoring suggests one.
  if (!report.mOk) {
    const std::string input = line.has("--mesh") ? line.text("--mesh", "")
                                                 : "the built-in " + line.text("--shape", "");
    std::string error = okaapi_test::AboutFile(input, report.mError);
    if (!report.mSuggestedUnit.empty()) error += " use --unit " + report.mSuggestedUnit;
    return failWith(error);
  }
  // Finds the last in-plane rotation trained, the largest first + k * step below the upper bound
  // (excluded): with -40,45,10 the steps run -40, -30, ... 40, and 40 + 10 = 50 is not below 45.
  float lastRoll = training.mMinInplaneRotation;
  while (lastRoll + training.mInplaneRotationStep < training.mMaxInplaneRotation) {
    lastRoll += training.mInplaneRotationStep;
  }
  // Sizes in the report are in metres; they are multiplied by 1000 to print millimetres.
  std::fprintf(stderr,
               "mesh: %d vertices, %d triangles, %.1f x %.1f x %.1f mm, radius %.1f mm\n"
               "edges: %d sharp, %d silhouette candidates, %d sample points\n"
               "templates: %d made from %d sampled views, %d views rejected, %.1f s\n"
               "views: %.2f .. %.2f m, elevation %.0f .. %.0f degrees, roll %.0f .. %.0f degrees\n",
               report.mVertices, report.mTriangles, report.mExtent.x() * 1000.0,
               report.mExtent.y() * 1000.0, report.mExtent.z() * 1000.0,
               report.mRadius * 1000.0, report.mSharpEdges, report.mSilhouetteCandidates,
               report.mSamplePoints, report.mTemplates, report.mViewsSampled,
               report.mViewsRejected, report.mTrainingSeconds, report.mNearest, report.mFarthest,
               training.mMinElevation * kDegreesPerRadian,
               training.mMaxElevation * kDegreesPerRadian,
               training.mMinInplaneRotation * kDegreesPerRadian, lastRoll * kDegreesPerRadian);
  // Only this line goes to stdout; progress, warnings and the summary go to stderr.
  std::cout << "wrote " << report.mFolder.string() << "\n";
  return 0;
}
