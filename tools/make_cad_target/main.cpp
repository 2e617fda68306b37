// make_cad_target: writes a CAD target folder of one of the test-kit solids.
#include <iostream>
#include <string>

#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "support/CADTargetWriter.h"
#include "support/CommandLine.h"

namespace {

constexpr const char* kUsage = R"(Usage: make_cad_target --out <target data folder> --name <name>
                       [--shape box|lblock|cylinder] [--texture <pixels>] [--spacing <metres>]
                       [--crease <degrees>] [--no-edge-model]

Writes <target data folder>/TRACK_<name>/ with TRACK_CAD_TARGET_CAD_MODEL.obj (millimetres),
its .mtl and .png texture, TRACK_CAD_TARGET_EDGE_MODEL.dat (crease edges of the model and
silhouette candidates, sampled along each edge) and a small TRACK_CAD_TARGET_TEMPLATE.dat.

  --shape <solid>     box (80 x 50 x 30 mm), lblock (60 x 50 x 30 mm L) or cylinder
                      (radius 25 mm, height 60 mm, 16 sides); default box
  --texture <pixels>  side of the square checker texture, 0 for none (default 64)
  --spacing <metres>  distance between edge sample points (default 0.004)
  --crease <degrees>  face-normal angle from which an edge is sharp (default 44)
  --no-edge-model     leave out the edge-model file
)";

int failWith(const std::string& message) {
  return okaapi_test::ReportToolFailure("make_cad_target", message);
}

}  // namespace

int main(int argc, char** argv) {
  okaapi_test::CommandLine line(
      {"--out", "--name", "--shape", "--texture", "--spacing", "--crease"},
      {"--help", "-h", "--no-edge-model"});
  if (!line.parse(argc, argv)) return failWith(line.error());
  if (line.wantsHelp()) {
    std::cout << kUsage;
    return 0;
  }
  if (!line.has("--out") || !line.has("--name")) return failWith("--out and --name are required");
  okaapi_test::CADTargetOptions options;
  options.name = line.text("--name", "");
  options.writeEdgeModel = !line.has("--no-edge-model");
  const auto texture = line.integer("--texture", options.textureSize);
  const auto spacing = line.number("--spacing", options.edgeOptions.sampleSpacing);
  const auto crease = line.number("--crease", options.edgeOptions.creaseAngle);
  if (!texture || !spacing || !crease) return failWith(line.error());
  if (*texture < 0 || *texture > 4096 || !(*spacing > 0.0) || !(*crease > 0.0 && *crease < 180.0)) {
    return failWith("--texture must be 0 to 4096, --spacing positive, --crease 0 to 180");
  }
  options.textureSize = static_cast<int>(*texture);
  options.edgeOptions.sampleSpacing = static_cast<float>(*spacing);
  options.edgeOptions.creaseAngle = static_cast<float>(*crease);
  const std::string shape = line.text("--shape", "box");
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
  std::string error;
  if (!okaapi_test::WriteCADTarget(line.text("--out", ""), solid, options, &error)) {
    return failWith(error);
  }
  std::cout << "wrote " << RIRERI::targetFolder(line.text("--out", ""), options.name).string()
            << "\n";
  return 0;
}
