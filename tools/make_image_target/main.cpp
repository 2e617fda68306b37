// make_image_target: writes the four files of an image target from a picture.
#include <iostream>
#include <string>

#include "OKAVision/Image/ImageFile.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "support/CommandLine.h"
#include "support/ImageTargetAuthoring.h"
#include "support/ProceduralPicture.h"

namespace {

constexpr const char* kUsage = R"(Usage: make_image_target --out <target data folder> --name <name> --width <metres>
                         (--picture <file> | --procedural <W>x<H> [--seed <n>])
                         [--levels <1..8>] [--features <n>] [--grid <C>x<R>]

Writes <target data folder>/TRACK_<name>/ with TRACK_IMG_TARGET_CONFIG.json, _KPT.dat, _IMG.dat
and _CAM.cam, ready for the target manager.

  --picture <file>     picture to print (PNG, JPEG, BMP or PGM; read as grey)
  --procedural WxH     a corner-rich generated picture of that size instead (see --seed, default 1)
  --width <metres>     printed width; the height follows the picture's aspect ratio
  --levels <n>         template levels described, each half the size of the last (default 4)
  --features <n>       corner budget (default 1000); --grid CxR spreads it (default 8x6)

Target geometry written:
  plane coordinates   metres, origin at the picture's centre, x right, y down, z = 0;
                      pixel (u, v) lies at ((u + 0.5)/W - 0.5) w, ((v + 0.5)/H - 0.5) h
  picture camera      W x H, fx = fy = W, principal point ((W-1)/2, (H-1)/2), no distortion
  plane values 9-12   ox, oy, sx, sy (this order) with x = (xn - ox) sx, y = (yn - oy) sy for the
                      undistorted normalised point (xn, yn) of the picture camera: 0, 0, w, w
  keypoints           one record per corner and level it was described on; mPos level-0 pixel,
                      mPosRes that level's pixel, mObjPos plane point, value = corner score
)";

int failWith(const std::string& message) {
  return okaapi_test::ReportToolFailure("make_image_target", message);
}

}  // namespace

int main(int argc, char** argv) {
  okaapi_test::CommandLine line(
      {"--out", "--name", "--width", "--picture", "--procedural", "--seed", "--levels",
       "--features", "--grid"},
      {"--help", "-h"});
  if (!line.parse(argc, argv)) return failWith(line.error());
  if (line.wantsHelp()) {
    std::cout << kUsage;
    return 0;
  }
  if (!line.has("--out") || !line.has("--name") || !line.has("--width")) {
    return failWith("--out, --name and --width are required");
  }
  if (line.has("--picture") == line.has("--procedural")) {
    return failWith("give either --picture or --procedural");
  }
  okaapi_test::ImageTargetOptions options;
  options.name = line.text("--name", "");
  const auto width = line.number("--width", 0.0);
  const auto levels = line.integer("--levels", options.levels);
  const auto features = line.integer("--features", static_cast<long long>(options.maxFeatures));
  const auto grid = line.size("--grid", {options.gridColumns, options.gridRows});
  const auto seed = line.integer("--seed", 1);
  const auto procedural = line.size("--procedural", {0, 0});
  if (!width || !levels || !features || !grid || !seed || !procedural) {
    return failWith(line.error());
  }
  if (*features < 1 || *levels < 1 || *levels > 8 || *seed < 0 || *seed > 0xFFFFFFFFLL) {
    return failWith("--features must be at least 1, --levels 1 to 8, --seed 0 to 4294967295");
  }
  options.width = *width;
  options.levels = static_cast<int>(*levels);
  options.maxFeatures = static_cast<std::uint64_t>(*features);
  options.gridColumns = grid->first;
  options.gridRows = grid->second;

  OKAVision::GrayImage picture;
  if (line.has("--picture")) {
    picture = OKAVision::LoadImage(line.text("--picture", ""), false);
    if (picture.empty()) return failWith("cannot read the picture " + line.text("--picture", ""));
  } else {
    picture = okaapi_test::MakeCornerRichPicture(procedural->first, procedural->second,
                                                 static_cast<std::uint32_t>(*seed));
  }

  std::string error;
  const auto record = okaapi_test::MakeImageTargetRecord(picture, options, &error);
  if (!record) return failWith(error);
  const auto folder = RIRERI::targetFolder(line.text("--out", ""), options.name);
  if (!okaapi_test::WriteImageTargetFiles(folder, *record)) {
    return failWith("cannot write the target files into " + folder.string());
  }
  std::cout << "wrote " << folder.string() << ": " << record->picture.width() << " x "
            << record->picture.height() << " picture, " << record->width << " x "
            << record->height << " m, " << record->keypoints.size() << " keypoints\n";
  return 0;
}
