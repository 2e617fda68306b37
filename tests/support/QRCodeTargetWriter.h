#pragma once

#include <filesystem>
#include <string>

#include "OKAVision/Image/Image.h"

namespace okaapi_test {

// The configuration JSON of a QR-code target; the three numbers are written as given (so a test
// can write "15.0" or "1").
std::string QRCodeTargetConfigJson(const std::string& targetName, const std::string& width,
                                   const std::string& height, const std::string& pixelsPerBlock);

// Writes <targetDataPath>/TRACK_<folderName>/ with the configuration text and, unless empty,
// the picture as PNG. Either may be left out (empty) to make a target with a missing file.
// Returns false when a file cannot be written.
bool WriteQRCodeTarget(const std::filesystem::path& targetDataPath, const std::string& folderName,
                       const std::string& configJson, const OKAVision::GrayImage& picture);

}  // namespace okaapi_test
