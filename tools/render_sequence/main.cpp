// render_sequence: renders camera frames of a planar target (optionally with a textured box and
// wall) along a trajectory preset, with ground truth and calibration.
#include <iostream>
#include <string>

#include "OKAAPI/Private/CalibrationFile.h"
#include "OKAVision/Image/ImageFile.h"
#include "RIRERI/ObjectTracker/Framework/ImageTargetReader.h"
#include "support/CommandLine.h"
#include "support/ProceduralPicture.h"
#include "support/SequenceWriter.h"
#include "support/Trajectory.h"

namespace {

// Printed unchanged for --help. The values the parsing below actually falls back to are the
// defaults passed to each getter.
constexpr const char* kUsage = R"(Usage: render_sequence --out <folder>
                       (--target <target data folder> --name <image target name>
                        | --picture <file> --width <metres>
                        | --procedural <W>x<H> --width <metres> [--seed <n>])
                       [--preset static|orbit|pan|leave] [--frames <n>]
                       [--calibration <calibration.json>] [--distortion k1,k2,p1,p2,k3]
                       [--supersampling <1..8>] [--blur <sigma px>] [--noise <sigma>]
                       [--gain <g>] [--offset <o>] [--background <grey>]
                       [--box] [--wall] [--extension .png|.jpg|.bmp|.pgm]

Renders grey frames of the target lying at the world origin (plane z = 0, x right, y down,
origin at the picture's centre) through the camera model with lens distortion, and writes into
<folder>: 000000.png, 000001.png, ..., calibration.json (readable by readCalibrationFile) and
groundtruth.csv (frame,image,target,visible,tx,ty,tz,qx,qy,qz,qw: the pose T_camera_target that
maps target plane points into the camera frame, and the share of the target in view).

  --preset       static (default), orbit (slow 20-degree arc), pan (fast turns across the target),
                 leave (slides until the target is out of view, then back)
  --frames       number of frames (default 30)
  --calibration  camera calibration file (default 640 x 480, f = 600, centre (320, 240));
                 --distortion replaces its lens coefficients
  --supersampling samples per pixel side (default 3); --blur, --noise (grey levels), --gain,
                 --offset shape the frame; --seed also seeds the noise (default 1)
  --box          adds a textured box beside the target; --wall a textured wall behind it
)";

// Every failure path returns ReportToolFailure's result as main's exit code, tagged with this
// tool's name.
int failWith(const std::string& message) {
  return okaapi_test::ReportToolFailure("render_sequence", message);
}

}  // namespace

int main(int argc, char** argv) {
  // Options in the first list take a value, and --box and --wall are bare flags.
  okaapi_test::CommandLine line(
      {"--out", "--target", "--name", "--picture", "--procedural", "--width", "--seed", "--preset",
       "--frames", "--calibration", "--distortion", "--supersampling", "--blur", "--noise",
       "--gain", "--offset", "--background", "--extension"},
      {"--help", "-h", "--box", "--wall"});
  if (!line.parse(argc, argv)) return failWith(line.error());
  if (line.wantsHelp()) {
    std::cout << kUsage;
    return 0;
  }
  // Checked after the help test, so --help alone succeeds without --out.
  if (!line.has("--out")) return failWith("--out is required");
  // Each has() adds 0 or 1, so the sum counts the picture sources given. None, or two or more, is
  // rejected.
  const int sources = line.has("--target") + line.has("--picture") + line.has("--procedural");
  if (sources != 1) return failWith("give one of --target, --picture or --procedural");

  const auto seed = line.integer("--seed", 1);
  const auto frames = line.integer("--frames", 30);
  // With --picture or --procedural and no --width, the width stays 0.0, and addPlanarTarget's
  // result below turns that into a failure. For --target, the read target's size replaces it.
  const auto width = line.number("--width", 0.0);
  // The default {0, 0} is only used when --procedural is absent, and then the pair is never read.
  const auto procedural = line.size("--procedural", {0, 0});
  const auto supersampling = line.integer("--supersampling", 3);
  const auto blur = line.number("--blur", 0.0);
  const auto noise = line.number("--noise", 0.0);
  const auto gain = line.number("--gain", 1.0);
  const auto offset = line.number("--offset", 0.0);
  const auto background = line.number("--background", 128.0);
  if (!seed || !frames || !width || !procedural || !supersampling || !blur || !noise || !gain ||
      !offset || !background) {
    return failWith(line.error());
  }
  // 0xFFFFFFFFLL is 4294967295, the largest seed the casts to std::uint32_t keep unchanged.
  // --frames is held to 1 to 100000.
  if (*seed < 0 || *seed > 0xFFFFFFFFLL || *frames < 1 || *frames > 100000) {
    return failWith("--seed must be 0 to 4294967295 and --frames 1 to 100000");
  }
  const auto preset = okaapi_test::ParseTrajectoryPreset(line.text("--preset", "static"));
  // An empty result means the preset name is not one ParseTrajectoryPreset knows, and the name is
  // echoed in quotes.
  if (!preset) return failWith("unknown --preset \"" + line.text("--preset", "") + "\"");

  okaapi_test::SequenceRequest request;
  // The calibration is read before --distortion, so the file's coefficients become that option's
  // default. Without --calibration, request.calibration keeps its default values.
  if (line.has("--calibration") &&
      !TALVIQ::readCalibrationJson(line.text("--calibration", ""), request.calibration)) {
    return failWith("cannot read the calibration " + line.text("--calibration", ""));
  }
  // Five numbers are expected. Without --distortion, the default vector copies the calibration's
  // own coefficients, so the loop below writes the same values back.
  const auto distortion = line.numbers(
      "--distortion", 5,
      std::vector<double>(request.calibration.distortion.begin(), request.calibration.distortion.end()));
  if (!distortion) return failWith(line.error());
  for (std::size_t i = 0; i < 5; ++i) request.calibration.distortion[i] = (*distortion)[i];

  // The target's picture and printed width.
  std::string name = "target";
  OKAVision::GrayImage picture;
  double targetWidth = *width;
  if (line.has("--target")) {
    // The name starts as --name for the lookup and is then replaced by data.mName, the name the
    // read target carries.
    name = line.text("--name", "");
    RIRERI::ImageTargetDetectableData data;
    const RIRERI::TargetReadResult read =
        RIRERI::readImageTarget(line.text("--target", ""), name, data);
    if (!read.ok()) return failWith("cannot read the image target: " + read.mReason);
    name = data.mName;
    // A target with no template images leaves the picture empty. The addPlanarTarget check below
    // then reports it as a failure.
    picture = data.mTemplateImages.empty() ? OKAVision::GrayImage() : data.mTemplateImages[0];
    // The read target's x size replaces --width, so --width has no effect with --target.
    targetWidth = data.mSize.x();
  } else if (line.has("--picture")) {
    picture = OKAVision::LoadImage(line.text("--picture", ""), false);
    if (picture.empty()) return failWith("cannot read the picture " + line.text("--picture", ""));
  } else {
    // The procedural picture uses --seed itself, while the scene textures below use offset seeds.
    picture = okaapi_test::MakeCornerRichPicture(procedural->first, procedural->second,
                                                 static_cast<std::uint32_t>(*seed));
  }

  okaapi_test::TexturedScene scene;
  scene.mBackground = *background;
  // The target sits at the identity pose, which is the world origin the trajectory is built
  // around. A negative return is reported as a missing picture or a non-positive width.
  if (scene.addPlanarTarget(name, picture, targetWidth, okaapi_test::SE3d()) < 0) {
    return failWith("the target needs a picture and a positive --width");
  }
  // Taken from the first plane, which is the target because it was added first. The wall and box
  // sizes and offsets below all scale with its width.
  const okaapi_test::TargetPlaneGeometry geometry = scene.planes().front().geometry;
  // Adding 1000 gives the wall a seed distinct from the picture's, and the box takes the next one.
  // The unsigned addition wraps modulo 2^32 near the top of the seed range.
  const std::uint32_t sceneSeed = static_cast<std::uint32_t>(*seed) + 1000u;
  if (line.has("--wall")) {
    // The wall measures 4 by 3 target widths and is shifted along z by 1 % of the width. For a 0.2
    // m target that is 0.8 by 0.6 m at z = 0.002. Its last argument is half the ratio pictureWidth
    // / width.
    scene.addWall("wall",
                  okaapi_test::SE3d(Eigen::Quaterniond::Identity(),
                                    Eigen::Vector3d(0.0, 0.0, 0.01 * geometry.width)),
                  4.0 * geometry.width, 3.0 * geometry.width, sceneSeed,
                  2.0 * geometry.pictureWidth / geometry.width / 4.0);
  }
  if (line.has("--box")) {
    // For a 0.2 m target the box side is 0.1 m.
    const double side = 0.5 * geometry.width;
    // The x offset is 0.5 w + 0.75 side, or 0.875 w, which is 0.175 m for w = 0.2. z is minus half
    // a side. The last argument is the full ratio pictureWidth / width, twice the wall's.
    scene.addBox("box",
                 okaapi_test::SE3d(Eigen::Quaterniond::Identity(),
                                   Eigen::Vector3d(0.5 * geometry.width + 0.75 * side, 0.0,
                                                   -0.5 * side)),
                 side, side, side, sceneSeed + 1, geometry.pictureWidth / geometry.width);
  }

  request.render.supersampling = static_cast<int>(*supersampling);
  request.render.blurSigma = *blur;
  request.render.noiseSigma = *noise;
  request.render.gain = *gain;
  request.render.offset = *offset;
  // The noise reuses --seed unchanged, the same seed as a procedural picture.
  request.render.noiseSeed = static_cast<std::uint32_t>(*seed);
  // Only the target's name is listed in reportedPlanes, and the wall and box are left out.
  request.reportedPlanes = {name};
  request.imageExtension = line.text("--extension", ".png");
  // One camera pose per frame comes from the preset, scaled by the target width and built for the
  // camera of the calibration. An empty list is taken to mean the calibration is unusable.
  request.T_camera_world =
      okaapi_test::MakeTrajectory(*preset, static_cast<int>(*frames), geometry.width,
                                  okaapi_test::CameraOfCalibration(request.calibration));
  if (request.T_camera_world.empty()) return failWith("the calibration is not usable");

  std::string error;
  if (!okaapi_test::RenderSequence(scene, request, line.text("--out", ""), nullptr, &error)) {
    return failWith(error);
  }
  // The frame count printed is the trajectory's length, which is what RenderSequence was given.
  std::cout << "wrote " << request.T_camera_world.size() << " frames ("
            << okaapi_test::TrajectoryPresetName(*preset) << ") to " << line.text("--out", "")
            << "\n";
  return 0;
}
