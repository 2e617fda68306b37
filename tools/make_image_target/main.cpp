// make_image_target: writes the four files of an image target from a picture.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "OKAVision/Common/CoreCount.h"
#include "OKAVision/Image/ImageFile.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "support/CommandLine.h"
#include "support/ImageTargetAuthoring.h"
#include "support/ImageTargetWriter.h"
#include "support/ProceduralPicture.h"

namespace {

constexpr const char* kUsage = R"(Usage: make_image_target --out <target data folder> --name <name> --width <metres>
                         (--picture <file> | --procedural <W>x<H> [--seed <n>])
                         [--features <n>] [--grid <C>x<R>]
                         [--scales <min>,<max>] [--steps <n>] [--frame <W>x<H>]
                         [--features-per-frame <n>] [--detection-features <n>]
                         [--tilts <n>] [--steep-squeeze <q>] [--max-tilted-scale <s>]
                         [--tilted-features-per-frame <n>] [--tilted-features <n>]
                         [--views <n>] [--threads <n>]

Writes <target data folder>/TRACK_<name>/ with TRACK_IMG_TARGET_CONFIG.json, _KPT.dat, _IMG.dat
and _CAM.cam, ready for the target manager. An existing target of that name is replaced only
when all four files were written.

  --picture <file>     picture to print (PNG, JPEG, BMP or PGM; read as grey)
  --procedural WxH     a corner-rich generated picture of that size instead (see --seed, default 1)
  --width <metres>     printed width; the height follows the picture's aspect ratio

Tracking corners (level 0, described on the picture itself; the tracker follows them):
  --features <n>       corner budget (default 1000)
  --grid CxR           grid that spreads them over the picture (default 8x6)

Detection keypoints (the detector compares the corners of a camera frame with these, at the size
the target appears in the frame, so the picture is described at many sizes):
  --scales min,max     range of sizes, relative to the picture's own, that a camera will see the
                       target at (default 0.15,2.2: from a sixth of the picture's width to twice
                       it; sizes above 1 are close-ups); at most 8
  --steps <n>          sizes per octave: the picture is resampled to 2^(k/n) times its size for
                       every whole k in the range (default 4, i.e. steps of 19 %, within the
                       descriptors' tolerance); 1 to 12
  --frame WxH          camera frame size the corners per size are planned for (default 640x480)
  --features-per-frame <n>
                       corners of a size whose picture fits in a frame: one per 100 pixels, at
                       most n; a larger size gets n for every frame's area of its picture, so
                       that the part a close frame sees still holds about n (default 600);
                       spread over a grid of about 80 x 80-pixel cells of that size's image
  --detection-features <n>
                       corner budget of all sizes together (default 6000): every corner can
                       also draw wrong matches from the rest of a frame, and the detector's time
                       and memory grow with it; when the sizes ask for more, each size's share
                       shrinks alike
  --tilts <n>          foreshortened views of each size, for targets seen obliquely: the
                       picture squeezed to 0.7 (a tilt of about 45 degrees) along n directions
                       180/n degrees apart (default 3; 0 for none)
  --steep-squeeze <q>  steep views besides: the picture squeezed to q (0.5: a tilt of about
                       60 degrees) along the same directions, in the same corner budget
                       (default 0.5; 0 for none; at most 1)
  --max-tilted-scale <s>
                       foreshortened views only for sizes up to s (default 8: every size)
  --tilted-features-per-frame <n>
                       as --features-per-frame, per foreshortened view (default 200)
  --tilted-features <n>
                       corner budget of all foreshortened views together (default 3000)
  --views <n>          simulated camera views per size and view (default 16: turned,
                       foreshortened, blurred, noisy); corners found again and described alike
                       in them are kept first, and each corner stores the bitwise majority of
                       its descriptors over them, which a camera meets more closely; 0 to 16,
                       0 keeps the strongest corners with their own descriptors (fast); the
                       authoring time grows with n
  --threads <n>        threads that describe the detection views (default: the cores this
                       process may use); the files are the same for every count
Progress: one line per detection view on stderr ("detection view k of n").

Report: after writing, the tool lists every plain detection size with the keypoints a frame-sized
view of it holds (the picture at that size cut into frame-sized windows half a frame apart; the
poorest and the median window). Sizes whose median view holds fewer than 50 are marked "few":
the picture has too little detail there (flat sky, smooth surfaces), and the target may not be
detected when it appears at that size in a frame; a picture with more texture helps.

Target geometry written:
  plane coordinates   metres, origin at the picture's centre, x right, y down, z = 0;
                      pixel (u, v) lies at ((u + 0.5)/W - 0.5) w, ((v + 0.5)/H - 0.5) h
  picture camera      W x H, fx = fy = W, principal point ((W-1)/2, (H-1)/2), no distortion
  plane values 9-12   ox, oy, sx, sy (this order) with x = (xn - ox) sx, y = (yn - oy) sy for the
                      undistorted normalised point (xn, yn) of the picture camera: 0, 0, w, w
  keypoints           level 0: the tracking corners, mPos = mPosRes = the picture pixel;
                      levels 1, 2, ...: the detection views, size by size from the largest,
                      each size's plain view followed by its foreshortened ones; mPosRes the
                      corner's pixel in that view's image, mPos the same point in picture
                      pixels; every record: mObjPos the plane point of mPos, value = corner
                      score. Detection records come first (most stable first), then level 0.
)";

// Median keypoints per view below which a size is reported as poorly covered: with fewer, the
// detector's 15 inliers are rarely met in camera frames.
constexpr std::uint64_t kFewKeypointsPerView = 50;

// Reports the message through the shared tool helper; main returns the helper's result as the exit
// status.
int failWith(const std::string& message) {
  return okaapi_test::ReportToolFailure("make_image_target", message);
}

}  // namespace

int main(int argc, char** argv) {
  // The first list names options that take a value, the second names flags that take none.
  okaapi_test::CommandLine line(
      {"--out", "--name", "--width", "--picture", "--procedural", "--seed", "--features", "--grid",
       "--scales", "--steps", "--frame", "--features-per-frame", "--detection-features",
       "--tilts", "--steep-squeeze", "--max-tilted-scale", "--tilted-features-per-frame", "--tilted-features",
       "--views", "--threads"},
      {"--help", "-h"});
  if (!line.parse(argc, argv)) return failWith(line.error());
  if (line.wantsHelp()) {
    std::cout << kUsage;
    return 0;
  }
  if (!line.has("--out") || !line.has("--name") || !line.has("--width")) {
    return failWith("--out, --name and --width are required");
  }
  // The two has() results are equal both when both options are given and when neither is, so
  // exactly one picture source passes.
  if (line.has("--picture") == line.has("--procedural")) {
    return failWith("give either --picture or --procedural");
  }
  okaapi_test::ImageTargetOptions options;
  options.name = line.text("--name", "");
  // The width has no range check in this function; the 0.0 default never applies because --width
  // is required above.
  const auto width = line.number("--width", 0.0);
  const auto features = line.integer("--features", static_cast<long long>(options.maxFeatures));
  // size() reads a CxR or WxH pair into first and second, defaulting here to the options' grid.
  const auto grid = line.size("--grid", {options.gridColumns, options.gridRows});
  // The seed only shapes the procedural picture; it is ignored with --picture.
  const auto seed = line.integer("--seed", 1);
  // The {0, 0} default never reaches the generator, since the check above allows --procedural's
  // absence only when --picture is used.
  const auto procedural = line.size("--procedural", {0, 0});
  const auto scales = line.numbers("--scales", 2, {options.minScale, options.maxScale});
  const auto steps = line.integer("--steps", options.scalesPerOctave);
  const auto detection =
      line.integer("--detection-features", static_cast<long long>(options.detectionFeatures));
  const auto frame = line.size("--frame", {options.frameWidth, options.frameHeight});
  const auto perFrame =
      line.integer("--features-per-frame", static_cast<long long>(options.featuresPerFrame));
  const auto maxTiltedScale = line.number("--max-tilted-scale", options.maxTiltedScale);
  const auto steepSqueeze = line.number("--steep-squeeze", options.steepTiltSqueeze);
  const auto tiltedPerFrame = line.integer(
      "--tilted-features-per-frame", static_cast<long long>(options.tiltedFeaturesPerFrame));
  const auto views = line.integer("--views", options.views);
  // By default training uses as many threads as this process may use cores; the usage text states
  // that the files do not depend on the count.
  const auto threads = line.integer("--threads", OKAVision::AvailableCores());
  const auto tilts = line.integer("--tilts", options.tiltDirections);
  const auto tilted =
      line.integer("--tilted-features", static_cast<long long>(options.tiltedFeatures));
  // An empty result means that option's value was not accepted; the command line's error text says
  // which and why.
  if (!width || !features || !grid || !seed || !procedural || !scales || !steps || !frame ||
      !perFrame || !detection || !views || !tilts || !steepSqueeze || !maxTiltedScale ||
      !tiltedPerFrame || !tilted || !threads) {
    return failWith(line.error());
  }
  // The seed is capped at the largest uint32, so its cast for the generator keeps its value;
  // width, grid, scales, frame size, squeeze and maximum tilted scale get no range check here.
  if (*features < 1 || *seed < 0 || *seed > 0xFFFFFFFFLL || *detection < 0 || *perFrame < 0 ||
      *views < 0 || *views > 16 || *steps < 1 || *steps > 12 || *tilts < 0 || *tilts > 8 ||
      *tiltedPerFrame < 0 || *tilted < 0 || *threads < 1 || *threads > 256) {
    return failWith(
        "--features must be at least 1, --seed 0 to 4294967295, --detection-features, "
        "--features-per-frame, --tilted-features-per-frame and --tilted-features at least 0, "
        "--views 0 to 16, --steps 1 to 12, --tilts 0 to 8, --threads 1 to 256");
  }
  // Every default above was read from these same options, so copying the results back leaves
  // options that were not given unchanged.
  options.width = *width;
  options.maxFeatures = static_cast<std::uint64_t>(*features);
  options.gridColumns = grid->first;
  options.gridRows = grid->second;
  options.minScale = (*scales)[0];
  options.maxScale = (*scales)[1];
  options.scalesPerOctave = static_cast<int>(*steps);
  options.detectionFeatures = static_cast<std::uint64_t>(*detection);
  options.frameWidth = frame->first;
  options.frameHeight = frame->second;
  options.featuresPerFrame = static_cast<std::uint64_t>(*perFrame);
  options.maxTiltedScale = *maxTiltedScale;
  options.steepTiltSqueeze = *steepSqueeze;
  options.tiltedFeaturesPerFrame = static_cast<std::uint64_t>(*tiltedPerFrame);
  options.views = static_cast<int>(*views);
  options.tiltDirections = static_cast<int>(*tilts);
  options.tiltedFeatures = static_cast<std::uint64_t>(*tilted);
  options.threads = static_cast<int>(*threads);
  // Called once per detection view with the count done and the total, giving one stderr line per
  // view.
  options.progress = [](std::size_t done, std::size_t total) {
    std::fprintf(stderr, "make_image_target: detection view %zu of %zu\n", done, total);
  };

  OKAVision::GrayImage picture;
  std::string pictureName;  // what a refusal of the picture names
  if (line.has("--picture")) {
    pictureName = line.text("--picture", "");
    // An empty image is how a failed load shows here.
    picture = OKAVision::LoadImage(pictureName, false);
    if (picture.empty()) return failWith("cannot read the picture " + pictureName);
  } else {
    pictureName = "the procedural picture " + std::to_string(procedural->first) + "x" +
                  std::to_string(procedural->second);
    picture = okaapi_test::MakeCornerRichPicture(procedural->first, procedural->second,
                                                 static_cast<std::uint32_t>(*seed));
  }

  std::string error;
  std::vector<okaapi_test::DetectionSizeCoverage> coverage;
  // On failure the record is empty and error holds the reason, reported against the picture's
  // name; on success coverage holds one entry per plain detection size, in the order they are
  // printed below.
  const auto record = okaapi_test::MakeImageTargetRecord(picture, options, &error, &coverage);
  if (!record) return failWith(okaapi_test::AboutFile(pictureName, error));
  // The new files replace an earlier target of that name only once all of them are written.
  const auto folder = RIRERI::targetFolder(line.text("--out", ""), options.name);
  // The folder was computed above from the same out and name as this write, so the path printed
  // matches the folder written.
  if (!okaapi_test::WriteImageTargetFolder(line.text("--out", ""), options.name, *record,
                                           &error)) {
    return failWith(error);
  }
  // Prints the picture's size in pixels, the target's size in metres and the keypoint count, all
  // from the record written.
  std::cout << "wrote " << folder.string() << ": " << record->picture.width() << " x "
            << record->picture.height() << " picture, " << record->width << " x "
            << record->height << " m, " << record->keypoints.size() << " keypoints\n";
  std::cout << "detection keypoints per frame-sized view of each size (poorest / median):\n";
  for (const okaapi_test::DetectionSizeCoverage& size : coverage) {
    // Each row shows the size's scale and the poorest and median keypoint counts of its
    // frame-sized windows; a median of 42 is marked "few", while 50 is not.
    std::printf("  %4.2f  %5llu / %5llu%s\n", size.scale,
                static_cast<unsigned long long>(size.fewest),
                static_cast<unsigned long long>(size.median),
                size.median < kFewKeypointsPerView
                    ? "  few: too little detail at this size; the target may not be detected "
                      "at it"
                    : "");
  }
  // A size marked "few" is only reported; the target has been written either way and the tool
  // still succeeds.
  return 0;
}
