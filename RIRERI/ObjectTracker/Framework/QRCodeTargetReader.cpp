#include "RIRERI/ObjectTracker/Framework/QRCodeTargetReader.h"

#include <fstream>
#include <sstream>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "OKAVision/Image/ImageFile.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

using QRCodeTargetVer2::kModulesPerSide;

namespace {

struct QRCodeConfig {
  std::string mName;
  double mWidth = 0.0;
  double mHeight = 0.0;
  OKAVision::int32 mPixelsPerBlock = 0;
};

// The named values of the first member of the root object or array.
bool parseConfig(const std::string& text, QRCodeConfig& config, std::string& reason) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  if (document.HasParseError()) {
    reason = std::string("not JSON: ") + rapidjson::GetParseError_En(document.GetParseError()) +
             " at offset " + std::to_string(document.GetErrorOffset());
    return false;
  }
  const rapidjson::Value* first = nullptr;
  if (document.IsObject() && document.MemberCount() > 0) {
    first = &document.MemberBegin()->value;
  } else if (document.IsArray() && !document.Empty()) {
    first = &document[0];
  }
  if (first == nullptr || !first->IsObject()) {
    reason = "the first member of the configuration is not an object";
    return false;
  }
  const auto find = [&](const char* key) -> const rapidjson::Value* {
    const auto it = first->FindMember(key);
    if (it == first->MemberEnd()) {
      reason = std::string("\"") + key + "\" is missing";
      return nullptr;
    }
    return &it->value;
  };
  const rapidjson::Value* name = find("Target Name");
  if (name == nullptr) return false;
  if (!name->IsString()) {
    reason = "\"Target Name\" is not a string";
    return false;
  }
  const rapidjson::Value* width = find("Target Width (m)");
  const rapidjson::Value* height = width != nullptr ? find("Target Height (m)") : nullptr;
  if (width == nullptr || height == nullptr) return false;
  if (!width->IsNumber() || !height->IsNumber()) {
    reason = "\"Target Width (m)\" and \"Target Height (m)\" must be numbers";
    return false;
  }
  const rapidjson::Value* block = find("Pixel per Block");
  if (block == nullptr) return false;
  if (!block->IsInt()) {
    reason = "\"Pixel per Block\" is not a 32-bit integer";
    return false;
  }
  config.mName.assign(name->GetString(), name->GetStringLength());
  config.mWidth = width->GetDouble();
  config.mHeight = height->GetDouble();
  config.mPixelsPerBlock = block->GetInt();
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
    std::ifstream stream(configFile, std::ios::binary);
    if (!stream) {
      return TargetReadResult::make(TargetFileStatus::kMissingFile, configFile, "cannot open the file");
    }
    std::ostringstream text;
    text << stream.rdbuf();
    QRCodeConfig config;
    std::string reason;
    if (!parseConfig(text.str(), config, reason)) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, configFile, reason);
    }
    data.mName = config.mName;
    data.mPhysicalSize = Eigen::Vector2d(config.mWidth, config.mHeight);
    data.mPixelsPerBlock = config.mPixelsPerBlock;

    const std::filesystem::path pictureFile = folder / TargetFiles::kQRCodePictureFile;
    if (!std::filesystem::exists(pictureFile)) {
      return TargetReadResult::make(TargetFileStatus::kMissingFile, pictureFile, "the file does not exist");
    }
    data.mImage = OKAVision::LoadImage(pictureFile.string(), false);
    if (data.mImage.empty()) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, pictureFile, "the picture cannot be decoded");
    }
    const OKAVision::int32 n = config.mPixelsPerBlock;
    if (n < 1) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, configFile, "\"Pixel per Block\" is below 1");
    }
    if (data.mImage.width() != kModulesPerSide * n || data.mImage.height() != kModulesPerSide * n) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, pictureFile,
                     "the picture is " + std::to_string(data.mImage.width()) + " x " +
                         std::to_string(data.mImage.height()) + " pixels, not 25 x 25 blocks of " +
                         std::to_string(n) + " pixels");
    }
    if (!(config.mWidth > 0.0)) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, configFile,
                     "\"Target Width (m)\" is not greater than 0");
    }

    QRCodeTargetVer2::ModuleBits bits;
    const OKAVision::int32 h = n / 2;
    for (OKAVision::int32 r = 0; r < kModulesPerSide; ++r) {
      for (OKAVision::int32 c = 0; c < kModulesPerSide; ++c) {
        bits.set(static_cast<std::size_t>(r * kModulesPerSide + c),
                 data.mImage.at(c * n + h, r * n + h)[0] == 255);
      }
    }
    data.mSize = Eigen::Vector3d(1.0, 1.0, 0.0);
    auto model = std::make_shared<QRCodeTargetVer2::QRCodeTarget>(
        config.mName, bits, static_cast<double>(n), Eigen::Vector2d(1.0, 1.0),
        data.mPhysicalSize);
    data.mExpectedCrossRatio = QRCodeTargetVer2::MarkerCrossRatio(*model);
    data.mModel = std::move(model);
    return TargetReadResult{};
  } catch (const std::exception& e) {
    return TargetReadResult::make(TargetFileStatus::kCorrupt, targetDataPath, e.what());
  }
}

}  // namespace RIRERI
