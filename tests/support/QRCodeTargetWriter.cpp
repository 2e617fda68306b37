#include "support/QRCodeTargetWriter.h"

#include <fstream>

#include "OKAVision/Image/ImageFile.h"

namespace okaapi_test {

std::string QRCodeTargetConfigJson(const std::string& targetName, const std::string& width,
                                   const std::string& height, const std::string& pixelsPerBlock) {
  return "{\n  \"value0\": {\n    \"Target Name\": \"" + targetName +
         "\",\n    \"Target Width (m)\": " + width + ",\n    \"Target Height (m)\": " + height +
         ",\n    \"Pixel per Block\": " + pixelsPerBlock + "\n  }\n}\n";
}

bool WriteQRCodeTarget(const std::filesystem::path& targetDataPath, const std::string& folderName,
                       const std::string& configJson, const OKAVision::GrayImage& picture) {
  const std::filesystem::path folder = targetDataPath / ("TRACK_" + folderName);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return false;
  if (!configJson.empty()) {
    std::ofstream file(folder / "TRACK_QRCODE_TARGET_CONFIG.json", std::ios::binary);
    file << configJson;
    if (!file) return false;
  }
  if (!picture.empty()) {
    return OKAVision::SaveImage(picture, (folder / "TRACK_QRCODE_TARGET_IMG.png").string(), false,
                                80);
  }
  return true;
}

}  // namespace okaapi_test
