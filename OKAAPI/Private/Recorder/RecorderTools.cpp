/*
 * Host tool functions that start, stop and query recording on the initialised framework's camera
 * node. Each body runs inside Guarded with false as the fallback result, and each returns false
 * when no framework is available. startRecording() checks and logs, fixes the recorder entries of
 * the shared FrameworkConfig, then asks the node to start; stopRecording() reports dropped frames
 * and the write result through the logger.
 */
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "OKAAPI/Private/Guarded.h"
#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"
#include "OKAAPI/Private/Recorder/ImageSequenceRecorder.h"
#include "OKAAPI/Tools.h"
#include "RIRERI/ObjectTracker/Framework/ObjectTrackerFramework.h"
#include "RIRERI/ObjectTracker/Node/CameraNode.h"

namespace TALVIQ {
namespace TOOLS {
namespace RECORDER {

namespace {

// The camera node of the initialised framework, or null after 10001/10002.
RIRERI::CameraNode* RecordingCameraNode() {
  const RIRERI::ObjectTrackerFramework* framework = InterfaceContext::instance().requireFramework();
  return framework == nullptr ? nullptr : framework->cameraNode();
}

}  // namespace

bool startRecording(const std::string& rootFolder, bool saveGrayImage) {
  return Guarded(false, [&] {
    RIRERI::CameraNode* node = RecordingCameraNode();
    if (node == nullptr) return false;
    Logger& logger = Logger::instance();
    if (node->isRecording()) {
      logger.log(Messages::kRecordingAlreadyActive);
      return false;
    }
    // An empty root would record into the process's current folder.
    if (rootFolder.empty()) {
      // Refused before the config is touched, so a rejected call leaves the previous settings as
      // they were.
      logger.log(Messages::kRecordingStartFailed);
      return false;
    }
    std::error_code error;
    // A missing root, or one that cannot be checked, is only logged with its path; the start goes
    // ahead.
    if (!std::filesystem::is_directory(rootFolder, error) || error) {
      logger.log(Messages::kRecordingRootFolderCreated, rootFolder);
    }
    FrameworkConfig& config = InterfaceContext::instance().config;
    // These are set before node->startRecording() is called; through this entry point CSV output
    // is always off and threaded mode always on.
    config.mRecorderOutputFolderPath.value = rootFolder;
    config.mRecorderSaveGrayImage.value = saveGrayImage;
    config.mRecorderEnabled.value = true;
    config.mRecorderThreadedMode.value = true;
    config.mRecorderSaveCSV.value = false;
    if (!node->startRecording()) {
      logger.log(Messages::kRecordingStartFailed);
      return false;
    }
    logger.log(Messages::kRecordingStarted);
    return true;
  });
}

bool stopRecording() {
  return Guarded(false, [] {
    RIRERI::CameraNode* node = RecordingCameraNode();
    if (node == nullptr) return false;
    if (!node->isRecording()) {
      Logger::instance().log(Messages::kRecordingNotActive);
      return false;
    }
    const bool written = node->stopRecording();
    const TALVIQ::ImageSequenceRecorder* recorder = node->recorder();
    // The recorder's count outlives stop, since only initialize() resets it, so this is this
    // recording's figure.
    const std::uint64_t dropped = recorder != nullptr ? recorder->droppedFrames() : 0;
    // Dropped frames are reported even when the stop itself failed.
    if (dropped > 0) Logger::instance().log(Messages::kRecordingFramesDropped, dropped);
    if (!written) {
      Logger::instance().log(Messages::kRecordingStopFailed);
      return false;
    }
    Logger::instance().log(Messages::kRecordingStopped);
    return true;
  });
}

bool isRecording() {
  return Guarded(false, [] {
    const RIRERI::CameraNode* node = RecordingCameraNode();
    // False also when no framework is available.
    return node != nullptr && node->isRecording();
  });
}

}  // namespace RECORDER
}  // namespace TOOLS
}  // namespace TALVIQ
