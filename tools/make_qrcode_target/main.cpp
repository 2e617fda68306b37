// make_qrcode_target: writes the two files of a QR-code target.
#include <iostream>
#include <string>

#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "support/CommandLine.h"
#include "support/QRCodeTargetWriter.h"

namespace {

// Printed unchanged for --help. The fallbacks used below come from QRCodeTargetOptions and not
// from this text.
constexpr const char* kUsage = R"(Usage: make_qrcode_target --out <target data folder> --name <name>
                          [--width <metres>] [--height <metres>] [--block <pixels>] [--seed <n>]

Writes <target data folder>/TRACK_<name>/ with TRACK_QRCODE_TARGET_CONFIG.json and
TRACK_QRCODE_TARGET_IMG.png: a version-2 pattern of 25 x 25 modules (finder patterns at the
top-left, top-right and bottom-left corners, the alignment pattern at module (16, 16), timing
lines, random other modules from --seed), each module a block of --block pixels (255 light,
0 dark). Not a decodable QR symbol.

  --width <metres>   printed width of the code (default 0.1)
  --height <metres>  printed height (default: the width)
  --block <pixels>   pixels per module, 1 to 100 (default 15)
  --seed <n>         module pattern (default 1)
)";

// Every failure path returns ReportToolFailure's result as main's exit code, tagged with this
// tool's name.
int failWith(const std::string& message) {
  return okaapi_test::ReportToolFailure("make_qrcode_target", message);
}

}  // namespace

int main(int argc, char** argv) {
  okaapi_test::CommandLine line({"--out", "--name", "--width", "--height", "--block", "--seed"},
                                {"--help", "-h"});
  if (!line.parse(argc, argv)) return failWith(line.error());
  if (line.wantsHelp()) {
    std::cout << kUsage;
    return 0;
  }
  // Checked only after the help test, so --help alone succeeds without the required options.
  if (!line.has("--out") || !line.has("--name")) return failWith("--out and --name are required");
  okaapi_test::QRCodeTargetOptions options;
  options.name = line.text("--name", "");
  const auto width = line.number("--width", options.width);
  // The height falls back to the parsed width, so --width 0.05 without --height gives a 0.05 by
  // 0.05 code. If --width is malformed, the option default is used here and the check below fails
  // anyway.
  const auto height = line.number("--height", width.value_or(options.width));
  const auto block = line.integer("--block", options.pixelsPerBlock);
  const auto seed = line.integer("--seed", 1);
  if (!width || !height || !block || !seed) return failWith(line.error());
  // 0xFFFFFFFFLL is 4294967295, the largest seed the cast to std::uint32_t keeps unchanged. The 1
  // to 100 bound on --block keeps the cast to int in range.
  if (*seed < 0 || *seed > 0xFFFFFFFFLL || *block < 1 || *block > 100) {
    return failWith("--block must be 1 to 100 and --seed 0 to 4294967295");
  }
  options.width = *width;
  options.height = *height;
  options.pixelsPerBlock = static_cast<int>(*block);
  options.seed = static_cast<std::uint32_t>(*seed);
  std::string error;
  // The target is written under --out. On failure the writer's message, left in error, becomes the
  // reported reason.
  if (!okaapi_test::WriteQRCodeTarget(line.text("--out", ""), options, &error)) {
    return failWith(error);
  }
  // Prints the folder that targetFolder derives from --out and the name, so the printed path
  // matches where the writer put the files.
  std::cout << "wrote " << RIRERI::targetFolder(line.text("--out", ""), options.name).string()
            << "\n";
  return 0;
}
