#include "OKAAPI/Private/InterfaceSettings.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

// The kinds among the requested targets.
struct RequestedTargetKinds {
  bool image = false;
  bool qrCode = false;
  bool cad = false;
  bool map = false;
  std::vector<std::string> others;  // names of the targets that are not map targets, in order
};

// Target path, names and kinds: an existing folder, 1 to 100 names, each an existing target, a
// CAD target only alone. Logs the first broken rule.
bool CheckRequestedTargets(const InterfaceSettings& settings, RequestedTargetKinds& kinds) {
  Logger& logger = Logger::instance();
  if (!IsDirectory(settings.targetDataPath)) {
    logger.log(Messages::kTargetDataPathInvalid, settings.targetDataPath);
    return false;
  }
  if (settings.targetNames.empty()) {
    logger.log(Messages::kNoTargetNames);
    return false;
  }
  if (settings.targetNames.size() > kMaxTargets) {
    logger.log(Messages::kTooManyTargets, kMaxTargets);
    return false;
  }
  for (const std::string& name : settings.targetNames) {
    const OKAVision::int32 type = RIRERI::getTargetType(settings.targetDataPath, name);
    if (type != RIRERI::kTargetMap) kinds.others.push_back(name);
    switch (type) {
      case RIRERI::kTargetImage:
        kinds.image = true;
        break;
      case RIRERI::kTargetQRCode:
        kinds.qrCode = true;
        break;
      case RIRERI::kTargetCAD:
        kinds.cad = true;
        break;
      case RIRERI::kTargetMap:
        kinds.map = true;
        break;
      default:
        logger.log(Messages::kTargetDoesNotExist, name, settings.targetDataPath);
        return false;
    }
  }
  if (kinds.cad && settings.targetNames.size() != 1) {
    logger.log(Messages::kCADOnlyOneTarget);
    return false;
  }
  if (kinds.cad) {
    // Detection and tracking of CAD targets render the model; without a context they would
    // silently find nothing.
    const auto& windows = OKAVision::OpenGL::WindowManager::getInstance();
    if (!windows.hasContext()) {
      logger.log(Messages::kCADNoOpenGLContext, windows.contextError());
      return false;
    }
  }
  return true;
}

// Map-target rules when a map target is tracked or recorded (640 x 480; recording from one image
// target into an existing folder under a valid name; at most three targets), and the recording
// keys, which are switched on only when recording is asked for this time.
bool ApplyMapTargetRules(const InterfaceSettings& settings, const RequestedTargetKinds& kinds,
                         FrameworkConfig& config) {
  Logger& logger = Logger::instance();
  config.mConfigMapTargetRecorderEnabled.value = false;
  if (!settings.mapTargetGenerationEnabled && !kinds.map) return true;
  if (settings.calibration.width != 640 || settings.calibration.height != 480) {
    logger.log(Messages::kMapTargetResolution);
    return false;
  }
  if (settings.mapTargetGenerationEnabled) {
    if (settings.targetNames.size() != 1 || !kinds.image) {
      logger.log(Messages::kMapRecordingNeedsOneImageTarget);
      return false;
    }
    if (!RIRERI::isValidTargetName(settings.mapTargetName)) {
      logger.log(Messages::kMapTargetNameInvalid);
      return false;
    }
    config.mConfigMapTargetRecorderTargetName.value = settings.mapTargetName;
    if (!IsDirectory(settings.mapTargetOutputPath)) {
      logger.log(Messages::kMapTargetFolderMissing);
      return false;
    }
    config.mConfigMapTargetRecorderOutputPath.value = settings.mapTargetOutputPath;
    config.mConfigMapTargetRecorderEnabled.value = true;
  }
  if (settings.targetNames.size() > kMaxMapTargetSetTargets) {
    logger.log(Messages::kTooManyMapTargets, kMaxMapTargetSetTargets);
    return false;
  }
  // Loaded map targets take tracking over: the host is told which targets are left untracked.
  if (kinds.map && !kinds.others.empty()) {
    std::string names;
    for (const std::string& name : kinds.others) {
      names += (names.empty() ? "\"" : ", \"") + name + "\"";
    }
    logger.log(Messages::kTargetsBesideMapTargetsNotTracked, names);
  }
  return true;
}

// The keys the interface always sets: targets, kinds and the fixed pipeline settings.
void ForceInterfaceKeys(const InterfaceSettings& settings, const RequestedTargetKinds& kinds,
                        FrameworkConfig& config) {
  const bool mapInUse = kinds.map || settings.mapTargetGenerationEnabled;
  config.mConfigDebugEnabled.value = false;
  config.mDetectSinkNodeEnabled.value = false;
  config.mTrackerSinkNodeEnabled.value = false;
  config.mConfigTargetPath.value = settings.targetDataPath;
  config.mConfigTargetNames.value = settings.targetNames;
  config.mCalibrationPath.value.clear();
  config.mConfigSequencePlayMode.value.clear();
  config.mConfigSequenceImagePath.value.clear();
  config.mConfigSequenceImageResolution.value.clear();
  config.mConfigSequenceLoopEnabled.value = true;
  config.mConfigExtendedTrackerEnabled.value = mapInUse;
  config.mConfigMapTargetTrackerEnabled.value = kinds.map;
  config.mDetectThreadedMode.value = true;
  config.mDetectImageTargetEnabled.value = kinds.image;
  config.mDetectQRCodeEnabled.value = kinds.qrCode;
  config.mDetectCADTargetEnabled.value = kinds.cad;
  config.mTrackerImageTargetEnabled.value = kinds.image;
  config.mTrackerQRCodeTargetEnabled.value = kinds.qrCode;
  config.mTrackerCADTargetEnabled.value = kinds.cad;
  config.mTrackerPoseSmootherEnabled.value = !kinds.cad && !mapInUse;
}

}  // namespace

bool InterfaceSettings::applyTo(FrameworkConfig& config) const {
  RequestedTargetKinds kinds;
  if (!CheckRequestedTargets(*this, kinds)) return false;
  if (!ApplyMapTargetRules(*this, kinds, config)) return false;
  ForceInterfaceKeys(*this, kinds, config);
  return true;
}

}  // namespace TALVIQ
