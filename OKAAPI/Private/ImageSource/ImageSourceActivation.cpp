/*
 * Builds the file-sequence and USB camera sources. Each outcome logs one catalogue message, and
 * any failure returns null so the caller keeps its earlier source.
 */
#include "OKAAPI/Private/ImageSource/ImageSourceActivation.h"

#include <filesystem>
#include <system_error>

#include "OKAAPI/Private/ImageSource/FileSequenceLoader.h"
#include "OKAAPI/Private/ImageSource/USBCamera.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"

namespace TALVIQ {

std::shared_ptr<ImageSource> MakeFileSequenceSource(
    std::shared_ptr<const OKAVision::CameraD> cameraModel, const std::string& path, bool loop) {
  std::error_code error;
  // Checked here, before the reader is built, so that a missing folder gets its own message with
  // the path, apart from a folder with no images.
  if (!std::filesystem::is_directory(path, error) || error) {
    Logger::instance().log(Messages::kFileSequenceDirectoryMissing, path);
    return nullptr;
  }
  auto loader = std::make_shared<TOOLS::FileSequenceLoader>(std::move(cameraModel));
  if (!loader->initialize(path, loop)) {
    Logger::instance().log(Messages::kFileSequenceInternalError);
    return nullptr;
  }
  Logger::instance().log(Messages::kFileSequenceInitialized);
  return loader;
}

std::shared_ptr<ImageSource> MakeUSBCameraSource(
    std::shared_ptr<const OKAVision::CameraD> cameraModel, int deviceIndex, bool automatic) {
  auto camera = std::make_shared<TOOLS::USBCamera>(std::move(cameraModel));
  // The shared model is moved into the camera, so it is not used after this point.
  if (!camera->open(deviceIndex, automatic)) {
    Logger::instance().log(Messages::kUSBCameraInternalError);
    return nullptr;
  }
  Logger::instance().log(Messages::kUSBCameraInitialized);
  return camera;
}

}  // namespace TALVIQ
