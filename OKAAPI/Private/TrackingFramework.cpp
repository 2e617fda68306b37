/*
 * Implements the settings, initialisation, state and teardown methods of TrackingFramework. Every
 * method runs inside Guarded or GuardedVoid with a fallback result and works on the single
 * InterfaceContext instance. Setters only store values in context.settings. initialize() applies
 * those settings to context.config, builds the framework and camera model from them, and publishes
 * the outcome. The getters and stop() reach the framework through requireFramework() or
 * initializedFramework(), so settings must be set before initialize() to take effect.
 */
#include "OKAAPI/TrackingFramework.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "OKAAPI/Private/CalibrationCheck.h"
#include "OKAAPI/Private/CalibrationFile.h"
#include "OKAAPI/Private/CameraModel.h"
#include "OKAAPI/Private/Guarded.h"
#include "OKAAPI/Private/ImageSource/ImageSource.h"
#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "RIRERI/ObjectTracker/Framework/TargetLoadError.h"

// Settings, initialisation, state and teardown of the interface.
namespace TALVIQ {

TrackingFramework::TrackingFramework() {
  // Only the side effect of instance() is wanted here; the returned reference is discarded.
  GuardedVoid([] { InterfaceContext::instance(); });
}

TrackingFramework::~TrackingFramework() {
  GuardedVoid([] {
    // The context is reset before the logger is cleared, so lines logged during the reset are
    // cleared as well.
    InterfaceContext::instance().reset();
    Logger::instance().clear();
  });
}

std::string TrackingFramework::getVersion() const { return "1.3.0"; }

std::string TrackingFramework::getSupportedTargetVersion() const { return "0.0"; }

bool TrackingFramework::setTargetDataPath(const std::string& path) {
  return Guarded(false, [&] {
    std::error_code error;
    // The error_code overload does not throw. A path whose status cannot be read is refused, and
    // so is a path that exists but is not a directory.
    if (!std::filesystem::is_directory(path, error) || error) {
      Logger::instance().log(Messages::kTargetDataPathInvalid, path);
      return false;
    }
    // Only stored here; the path takes effect at the next initialize().
    InterfaceContext::instance().settings.targetDataPath = path;
    return true;
  });
}

bool TrackingFramework::setTargetNames(const std::vector<std::string>& names) {
  return Guarded(false, [&] {
    // Stored without any check; an empty list is accepted too.
    InterfaceContext::instance().settings.targetNames = names;
    return true;
  });
}

bool TrackingFramework::setCameraCalibration(const CameraCalibration& calibration) {
  return Guarded(false, [&] {
    // On failure both calibration and calibrationFile keep their earlier values.
    if (!validateCalibration(calibration)) {
      Logger::instance().log(Messages::kCameraCalibrationNotSet);
      return false;
    }
    InterfaceSettings& settings = InterfaceContext::instance().settings;
    settings.calibration = calibration;
    // The file form is derived from the calibration and stored with it, so the two fields always
    // describe the same camera.
    settings.calibrationFile = calibrationFileOf(calibration);
    return true;
  });
}

CameraCalibration TrackingFramework::getCameraCalibration() const {
  return Guarded(CameraCalibration(), [] {
    InterfaceContext& context = InterfaceContext::instance();
    // Also returns the default calibration when a framework exists but no camera model has been
    // built.
    if (context.requireFramework() == nullptr || context.cameraModel == nullptr) {
      return CameraCalibration();
    }
    return calibrationFromCamera(*context.cameraModel);
  });
}

bool TrackingFramework::enableMapTargetGeneration(bool enable, const std::string& name,
                                                  const std::string& outputPath) {
  return Guarded(false, [&] {
    InterfaceContext& context = InterfaceContext::instance();
    const RIRERI::ObjectTrackerFramework* framework = context.initializedFramework();
    // Refused only when an initialised framework has left the idle state. With no framework, or an
    // idle one, the values are stored.
    if (framework != nullptr && framework->frameworkState() != RIRERI::kFrameworkIdle) {
      Logger::instance().log(Messages::kPropertyAfterInitialization);
      return false;
    }
    context.settings.mapTargetGenerationEnabled = enable;
    context.settings.mapTargetName = name;
    context.settings.mapTargetOutputPath = outputPath;
    return true;
  });
}

bool TrackingFramework::initialize() {
  return Guarded(false, [] {
    InterfaceContext& context = InterfaceContext::instance();
    Logger& logger = Logger::instance();
    // A framework that has already initialised blocks a second call.
    if (context.initializedFramework() != nullptr) {
      logger.log(Messages::kAlreadyInitialized);
      return false;
    }
    logger.log(Messages::kInitializing);
    // The settings must be applied before getInstance, because the framework is given a pointer to
    // context.config.
    if (!context.settings.applyTo(context.config)) {
      logger.log(Messages::kConfigurationLoadFailed);
      return false;
    }
    context.framework = RIRERI::ObjectTrackerFramework::getInstance(&context.config);
    context.cameraModel = buildCameraModel(context.settings.calibration);
    // The camera model is attached to the frame state before framework->initialize() runs.
    context.framework->frameState()->mCamera = context.cameraModel;
    // Clears the previous source, the frame-size warning flag and the end-of-source flag so the
    // new run starts fresh.
    context.imageSource.reset();
    context.frameSizeWarned = false;
    context.sourceEnded = false;
    const bool initialized = context.framework->initialize();
    // The outcome is published whether or not initialisation succeeded, so getLastProcessedImage
    // reports not-initialised after a failure.
    context.publish(initialized ? InterfaceContext::Published::kInitialized
                                : InterfaceContext::Published::kNotInitialized);
    if (!initialized) {
      // Diagnostics are logged in this order: the configuration problem, then each target load
      // error, then the generic failure message.
      if (const std::optional<RIRERI::ConfigProblem>& problem = context.framework->configProblem()) {
        logger.log(Messages::kConfigurationValueInvalid, problem->mKey, problem->mRule);
      }
      for (const RIRERI::TargetLoadError& error : context.framework->targetLoadErrors()) {
        RIRERI::logTargetLoadError(error);
      }
      logger.log(Messages::kInitializationInternalError);
      return false;
    }
    logger.log(Messages::kInitialized);
    return true;
  });
}

std::int32_t TrackingFramework::getFrameworkState() const {
  return Guarded<std::int32_t>(0, [] {
    const RIRERI::ObjectTrackerFramework* framework =
        InterfaceContext::instance().initializedFramework();
    return framework == nullptr ? 0 : framework->frameworkState();
  });
}

void TrackingFramework::stop() {
  GuardedVoid([] {
    InterfaceContext& context = InterfaceContext::instance();
    RIRERI::ObjectTrackerFramework* framework = context.requireFramework();
    if (framework == nullptr) return;
    // Clearing sourceEnded means saveMapTarget refuses the stopped state that stop() leaves
    // behind.
    context.sourceEnded = false;
    framework->stop();
    Logger::instance().log(Messages::kFrameworkStopped);
  });
}

}  // namespace TALVIQ
