#include "OKAAPI/Private/InterfaceSettings.h"

#include <filesystem>
#include <system_error>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"
#include "OKAVision/Renderer/OpenGL/WindowManager.h"
#include "RIRERI/ObjectTracker/Framework/TargetMetaInfo.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"
#include "RIRERI/ObjectTracker/Framework/TargetTypeDetection.h"

namespace TALVIQ {

namespace {

constexpr std::size_t kMaxTargets = 100;
constexpr std::size_t kMaxMapTargetSetTargets = 3;

bool IsDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error) && !error;
}

}  // namespace

bool InterfaceSettings::applyTo(FrameworkConfig& config) const {
  Logger& logger = Logger::instance();
  if (!IsDirectory(targetDataPath)) {
    logger.log(Messages::kTargetDataPathInvalid, targetDataPath);
    return false;
  }
  if (targetNames.empty()) {
    logger.log(Messages::kNoTargetNames);
    return false;
  }
  if (targetNames.size() > kMaxTargets) {
    logger.log(Messages::kTooManyTargets, kMaxTargets);
    return false;
  }
  bool hasImage = false, hasQRCode = false, hasCAD = false, hasMap = false;
  for (const std::string& name : targetNames) {
    switch (RIRERI::getTargetType(targetDataPath, name)) {
      case RIRERI::kTargetImage:
        hasImage = true;
        break;
      case RIRERI::kTargetQRCode:
        hasQRCode = true;
        break;
      case RIRERI::kTargetCAD:
        hasCAD = true;
        break;
      case RIRERI::kTargetMap:
        hasMap = true;
        break;
      default:
        logger.log(Messages::kTargetDoesNotExist, name, targetDataPath);
        return false;
    }
  }
  if (hasCAD && targetNames.size() != 1) {
    logger.log(Messages::kCADOnlyOneTarget);
    return false;
  }
  if (hasCAD) {
    // Detection and tracking of CAD targets render the model; without a context they would
    // silently find nothing.
    const auto& windows = OKAVision::OpenGL::WindowManager::getInstance();
    if (!windows.hasContext()) {
      logger.log(Messages::kCADNoOpenGLContext, windows.contextError());
      return false;
    }
  }
  // Recording a map target is switched on below only when asked for this time.
  config.mConfigMapTargetRecorderEnabled.value = false;
  if (mapTargetGenerationEnabled || hasMap) {
    if (calibration.width != 640 || calibration.height != 480) {
      logger.log(Messages::kMapTargetResolution);
      return false;
    }
    if (mapTargetGenerationEnabled) {
      if (targetNames.size() != 1 || !hasImage) {
        logger.log(Messages::kMapRecordingNeedsOneImageTarget);
        return false;
      }
      if (!RIRERI::isValidTargetName(mapTargetName)) {
        logger.log(Messages::kMapTargetNameInvalid);
        return false;
      }
      config.mConfigMapTargetRecorderTargetName.value = mapTargetName;
      if (!IsDirectory(mapTargetOutputPath)) {
        logger.log(Messages::kMapTargetFolderMissing);
        return false;
      }
      config.mConfigMapTargetRecorderOutputPath.value = mapTargetOutputPath;
      config.mConfigMapTargetRecorderEnabled.value = true;
    }
    if (targetNames.size() > kMaxMapTargetSetTargets) {
      logger.log(Messages::kTooManyMapTargets, kMaxMapTargetSetTargets);
      return false;
    }
  }

  const bool mapInUse = hasMap || mapTargetGenerationEnabled;
  config.mConfigDebugEnabled.value = false;
  config.mDetectSinkNodeEnabled.value = false;
  config.mTrackerSinkNodeEnabled.value = false;
  config.mConfigTargetPath.value = targetDataPath;
  config.mConfigTargetNames.value = targetNames;
  config.mCalibrationPath.value.clear();
  config.mConfigSequencePlayMode.value.clear();
  config.mConfigSequenceImagePath.value.clear();
  config.mConfigSequenceImageResolution.value.clear();
  config.mConfigSequenceLoopEnabled.value = true;
  config.mConfigExtendedTrackerEnabled.value = mapInUse;
  config.mConfigMapTargetTrackerEnabled.value = hasMap;
  config.mDetectThreadedMode.value = true;
  config.mDetectImageTargetEnabled.value = hasImage;
  config.mDetectQRCodeEnabled.value = hasQRCode;
  config.mDetectCADTargetEnabled.value = hasCAD;
  config.mTrackerImageTargetEnabled.value = hasImage;
  config.mTrackerQRCodeTargetEnabled.value = hasQRCode;
  config.mTrackerCADTargetEnabled.value = hasCAD;
  config.mTrackerPoseSmootherEnabled.value = !hasCAD && !mapInUse;
  return true;
}

}  // namespace TALVIQ
