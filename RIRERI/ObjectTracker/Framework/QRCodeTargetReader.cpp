/*
 * Loads a QR-code target from its folder: parses the configuration JSON, loads the code picture as
 * grey, reads one pixel per module to get the module bits, and builds the shared code model with
 * its expected cross-ratio. parseConfig only picks four named values out of the flat list that
 * ParseTargetConfigValues returns and checks their types. readQRCodeTarget then checks things in
 * order: path, name, configuration, picture file, decoding, block size, picture size, width. Each
 * failure returns a TargetReadResult that names the file at fault. Exceptions become kCorrupt
 * against the data path.
 */
#include "RIRERI/ObjectTracker/Framework/QRCodeTargetReader.h"

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "OKAVision/Common/RegularFile.h"
#include "OKAVision/Image/ImageFile.h"
#include "RIRERI/ObjectTracker/Framework/TargetConfigJson.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

using QRCodeTargetVer2::kModulesPerSide;

namespace {

// Only the types are checked when this is filled; the ranges (block size at least 1, width above
// 0) are checked later by readQRCodeTarget.
struct QRCodeConfig {
  std::string mName;
  double mWidth = 0.0;
  double mHeight = 0.0;
  OKAVision::int32 mPixelsPerBlock = 0;
};

// The named values of the first member of the root object or array (the first of a repeated
// name counts).
bool parseConfig(const std::string& text, QRCodeConfig& config, std::string& reason) {
  std::vector<TargetConfigValue> values;
  if (!ParseTargetConfigValues(text, values, reason)) return false;
  // Linear search where the first match wins, so a repeated name gives its first value; on a miss
  // it sets the reason and the caller returns false.
  const auto find = [&](const char* key) -> const TargetConfigValue* {
    for (const TargetConfigValue& value : values) {
      if (value.name == key) return &value;
    }
    reason = std::string("\"") + key + "\" is missing";
    return nullptr;
  };
  const TargetConfigValue* name = find("Target Name");
  if (name == nullptr) return false;
  if (name->kind != TargetConfigValue::Kind::kString) {
    reason = "\"Target Name\" is not a string";
    return false;
  }
  const TargetConfigValue* width = find("Target Width (m)");
  // Height is looked up only when width was found, so the reason names the first of the two that
  // is missing.
  const TargetConfigValue* height = width != nullptr ? find("Target Height (m)") : nullptr;
  if (width == nullptr || height == nullptr) return false;
  if (width->kind != TargetConfigValue::Kind::kNumber ||
      height->kind != TargetConfigValue::Kind::kNumber) {
    reason = "\"Target Width (m)\" and \"Target Height (m)\" must be numbers";
    return false;
  }
  const TargetConfigValue* block = find("Pixel per Block");
  if (block == nullptr) return false;
  const double pixels = block->number;
  // An integral value outside the 32-bit range, such as 3000000000, fails here instead of wrapping
  // in the cast below.
  if (block->kind != TargetConfigValue::Kind::kNumber || !block->integral ||
      pixels < static_cast<double>(std::numeric_limits<OKAVision::int32>::min()) ||
      pixels > static_cast<double>(std::numeric_limits<OKAVision::int32>::max())) {
    reason = "\"Pixel per Block\" is not a 32-bit integer";
    return false;
  }
  config.mName = name->text;
  config.mWidth = width->number;
  config.mHeight = height->number;
  config.mPixelsPerBlock = static_cast<OKAVision::int32>(pixels);
  return true;
}

}  // namespace

TargetReadResult readQRCodeTarget(const std::filesystem::path& targetDataPath,
                                  const std::string& name, QRCodeTargetDetectableData& data) {
  try {
    if (targetDataPath.empty()) {
      return TargetReadResult::make(TargetFileStatus::kMissingFile, targetDataPath, "empty target data path");
    }
    if (!isSafeTargetName(name)) {
      return TargetReadResult::make(TargetFileStatus::kInvalidName, targetDataPath,
                     "target name is not usable in a path");
    }
    const std::filesystem::path folder = targetFolder(targetDataPath, name);
    const std::filesystem::path configFile = folder / TargetFiles::kQRCodeConfigFile;
    std::string text;
    TargetReadResult read = readTargetFile(configFile, text);
    if (!read.ok()) return read;
    QRCodeConfig config;
    std::string reason;
    if (!parseConfig(text, config, reason)) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, configFile, reason);
    }
    // These are set before the picture is checked, so a later failure leaves them filled.
    data.mName = config.mName;
    data.mPhysicalSize = Eigen::Vector2d(config.mWidth, config.mHeight);
    data.mPixelsPerBlock = config.mPixelsPerBlock;

    const std::filesystem::path pictureFile = folder / TargetFiles::kQRCodePictureFile;
    if (!OKAVision::IsRegularFile(pictureFile)) {
      return TargetReadResult::make(TargetFileStatus::kMissingFile, pictureFile,
                                    "the file does not exist or is not a regular file");
    }
    data.mImage = OKAVision::LoadImage(pictureFile.string(), false);
    if (data.mImage.empty()) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, pictureFile, "the picture cannot be decoded");
    }
    const OKAVision::int32 n = config.mPixelsPerBlock;
    // Checked before the size comparison: with n = 0 the expected size would be 0 x 0 and would
    // tell nothing useful.
    if (n < 1) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, configFile, "\"Pixel per Block\" is below 1");
    }
    // Example: n = 15 needs a 375 x 375 picture.
    if (data.mImage.width() != kModulesPerSide * n || data.mImage.height() != kModulesPerSide * n) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, pictureFile,
                     "the picture is " + std::to_string(data.mImage.width()) + " x " +
                         std::to_string(data.mImage.height()) + " pixels, not 25 x 25 blocks of " +
                         std::to_string(n) + " pixels");
    }
    // Written as a negation, so any value that does not compare greater than 0 fails.
    if (!(config.mWidth > 0.0)) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, configFile,
                     "\"Target Width (m)\" is not greater than 0");
    }

    QRCodeTargetVer2::ModuleBits bits;
    // Offset of the middle pixel of a block. With n = 15, h = 7, and module (2, 3) is read at
    // pixel (37, 52). Only exactly 255 counts as light; 254 reads as dark.
    const OKAVision::int32 h = n / 2;
    for (OKAVision::int32 r = 0; r < kModulesPerSide; ++r) {
      for (OKAVision::int32 c = 0; c < kModulesPerSide; ++c) {
        bits.set(static_cast<std::size_t>(r * kModulesPerSide + c),
                 data.mImage.at(c * n + h, r * n + h)[0] == 255);
      }
    }
    // Same (1, 1) side as the model size passed just below.
    data.mSize = Eigen::Vector3d(1.0, 1.0, 0.0);
    auto model = std::make_shared<QRCodeTargetVer2::QRCodeTarget>(
        config.mName, bits, static_cast<double>(n), Eigen::Vector2d(1.0, 1.0),
        data.mPhysicalSize);
    // Computed while `model` is still owned here, before it is moved into the data.
    data.mExpectedCrossRatio = QRCodeTargetVer2::MarkerCrossRatio(*model);
    data.mModel = std::move(model);
    return TargetReadResult{};
  } catch (const std::exception& e) {
    return TargetReadResult::make(TargetFileStatus::kCorrupt, targetDataPath, e.what());
  }
}

}  // namespace RIRERI
