/*
 * Generates synthetic version-2 code patterns and writes them out as tracker target files or
 * textured scene planes. MakeQRCodeModules fills the modules at random, then overwrites the fixed
 * patterns. QRCodePicture scales modules into pixel blocks, and both writers draw from it.
 * WriteQRCodeTarget saves the picture beside a JSON configuration after validating the options.
 * AddQRCodeToScene pads the picture with a light quiet zone and sizes the plane so the code itself
 * keeps the requested width.
 */
#include "support/QRCodeTargetWriter.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <cereal/archives/json.hpp>
#include <cereal/types/string.hpp>

#include "OKAVision/Image/ImageFile.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"
#include "support/ErrorText.h"
#include "support/ImageTargetWriter.h"
#include "support/SeededRandom.h"

namespace okaapi_test {

namespace {

// '0' dark, '1' light, row by row.
constexpr const char* kFinderPattern = "0000000011111001000100100010010001001111100000000";
// This is the 5 x 5 alignment pattern, using the same encoding as the finder.
constexpr const char* kAlignmentPattern = "0000001110010100111000000";
constexpr int kMaxPixelsPerBlock = 100;

// The index is row-major, so module (3, 2) is bit 2 * 25 + 3 = 53.
void setModule(QRCodeModules& modules, int column, int row, bool light) {
  modules.set(static_cast<std::size_t>(row * kQRCodeSide + column), light);
}

// Copies a size x size pattern string, read row by row, with its top-left corner at (column, row).
void stamp(QRCodeModules& modules, const char* pattern, int size, int column, int row) {
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) setModule(modules, column + c, row + r, pattern[r * size + c] == '1');
  }
}

}  // namespace

QRCodeModules MakeQRCodeModules(std::uint32_t seed) {
  QRCodeModules modules;
  SeededRandom random(seed);
  // The random fill comes first, and the fixed patterns below overwrite whatever it put in their
  // modules.
  for (std::size_t i = 0; i < modules.size(); ++i) modules.set(i, random.below(2) == 1);
  // Timing lines between the finders: dark on even positions.
  for (int i = 8; i < kQRCodeSide - 8; ++i) {
    // Odd positions are light, so positions 8, 10, ..., 16 are dark.
    setModule(modules, i, 6, i % 2 == 1);
    setModule(modules, 6, i, i % 2 == 1);
  }
  // Light separators: the row and column of modules next to each finder.
  for (int i = 0; i < 8; ++i) {
    setModule(modules, i, 7, true);
    setModule(modules, 7, i, true);
    setModule(modules, kQRCodeSide - 1 - i, 7, true);
    setModule(modules, kQRCodeSide - 8, i, true);
    setModule(modules, i, kQRCodeSide - 8, true);
    setModule(modules, 7, kQRCodeSide - 1 - i, true);
  }
  stamp(modules, kFinderPattern, 7, 0, 0);
  stamp(modules, kFinderPattern, 7, 18, 0);
  stamp(modules, kFinderPattern, 7, 0, 18);
  stamp(modules, kAlignmentPattern, 5, 16, 16);
  return modules;
}

OKAVision::GrayImage QRCodePicture(const QRCodeModules& modules, int pixelsPerBlock) {
  // An N below 1 returns an empty image instead of allocating a zero-size one.
  if (pixelsPerBlock < 1) return OKAVision::GrayImage();
  const int side = kQRCodeSide * pixelsPerBlock;
  OKAVision::GrayImage picture;
  picture.allocate(side, side);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // This picks the nearest block: with N = 15, pixel (37, 20) falls in module (2, 1), which is
      // bit 27.
      const std::size_t bit =
          static_cast<std::size_t>((y / pixelsPerBlock) * kQRCodeSide + x / pixelsPerBlock);
      picture.at(x, y)[0] = modules.test(bit) ? 255 : 0;
    }
  }
  return picture;
}

std::string QRCodeTargetConfigJson(const QRCodeTargetOptions& options) {
  std::ostringstream stream;
  {
    cereal::JSONOutputArchive archive(stream);
    archive.setNextName("value0");
    archive.startNode();
    // pixelsPerBlock is cast to a 32-bit integer so it is written as an integer, while width and
    // height are written as floating-point numbers.
    archive(cereal::make_nvp("Target Name", options.name),
            cereal::make_nvp("Target Width (m)", options.width),
            cereal::make_nvp("Target Height (m)", options.height),
            cereal::make_nvp("Pixel per Block", static_cast<std::int32_t>(options.pixelsPerBlock)));
    archive.finishNode();
  }
  return stream.str();
}

bool WriteQRCodeTarget(const std::filesystem::path& targetDataPath,
                       const QRCodeTargetOptions& options, std::string* error) {
  // All checks run before anything touches the disk, so a rejected target creates no folder.
  if (!RIRERI::isSafeTargetName(options.name)) {
    return Fail(error, "the name \"" + options.name + "\" cannot be used in a folder name");
  }
  // The width must exceed 0, while a height of exactly 0 passes the next check.
  if (!std::isfinite(options.width) || !(options.width > 0.0)) {
    return Fail(error, "the width must be a positive number of metres");
  }
  if (!std::isfinite(options.height) || options.height < 0.0) {
    return Fail(error, "the height must be a number of metres, not negative");
  }
  if (options.pixelsPerBlock < 1 || options.pixelsPerBlock > kMaxPixelsPerBlock) {
    return Fail(error, "pixels per block must be 1 to 100");
  }
  namespace files = RIRERI::TargetFiles;
  const std::filesystem::path folder = RIRERI::targetFolder(targetDataPath, options.name);
  std::error_code ec;
  // A failure to create the folder is not reported here. It shows up as the write failure below.
  std::filesystem::create_directories(folder, ec);
  const OKAVision::GrayImage picture =
      QRCodePicture(MakeQRCodeModules(options.seed), options.pixelsPerBlock);
  // Either write failing gives the same message, and the configuration may already be on disk when
  // the image fails.
  if (!WriteFileBytes(folder / files::kQRCodeConfigFile, QRCodeTargetConfigJson(options)) ||
      !OKAVision::SaveImage(picture, (folder / files::kQRCodePictureFile).string(), false, 95)) {
    return Fail(error, "cannot write the target files into " + folder.string());
  }
  return true;
}

int AddQRCodeToScene(TexturedScene& scene, const std::string& name, const QRCodeModules& modules,
                     double width, const SE3d& T_world_target, int quietModules) {
  // Enough texels per module that texture filtering softens only a sliver of each module edge.
  constexpr int kTexelsPerModule = 12;
  // A negative quietModules counts as 0.
  const int margin = std::max(0, quietModules) * kTexelsPerModule;
  const OKAVision::GrayImage code = QRCodePicture(modules, kTexelsPerModule);
  const int side = code.width() + 2 * margin;
  OKAVision::GrayImage picture(side, side, OKAVision::PixelGray8{{255}});
  for (int y = 0; y < code.height(); ++y) {
    for (int x = 0; x < code.width(); ++x) picture.at(x + margin, y + margin) = code.at(x, y);
  }
  // The plane is scaled so the code part stays `width` wide. With 4 quiet modules the side is 396
  // texels against 300 for the code, so a 0.1 m code prints on a 0.132 m plane.
  const double printed = width * side / code.width();
  return scene.addPlane(name, picture, printed, printed, T_world_target);
}

}  // namespace okaapi_test
