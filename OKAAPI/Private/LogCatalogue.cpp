/*
 * Gathers the catalogue messages declared in the header into one fixed array and hands callers a
 * reference to it. The entries run in ascending code order, and code 12005 appears twice (internal
 * error and the reserved Extended Tracker entry). The header's non-catalogue messages stay out.
 */
#include "OKAAPI/Private/LogCatalogue.h"

namespace TALVIQ {
namespace Messages {

const std::array<LogMessage, 62>& LogCatalogue() {
  // The array is a function-local static, so the returned reference stays valid after the call.
  // Adding an entry means changing the count here, in the return type and in the header
  // declaration.
  static constexpr std::array<LogMessage, 62> kCatalogue{
      kNoLogMessageAvailable, kFrameworkNotInstantiated, kFrameworkNotInitialized,
      kAlreadyInitialized, kConfigurationLoadFailed, kInitializing, kInitialized,
      kInitializationInternalError, kExtendedTrackerOneTarget, kExtendedTrackerNotOnIOS,
      kExtendedTrackerImageTargetsOnly, kPropertyAfterInitialization, kTargetDataPathInvalid,
      kNoTargetNames, kTargetDoesNotExist, kTooManyTargets, kCalibrationResolutionUnsupported,
      kCalibrationPrincipalPointOutside, kCalibrationFocalLengthInvalid, kCameraCalibrationNotSet,
      kMapTargetResolution, kMapRecordingNeedsOneImageTarget, kMapTargetNameInvalid,
      kMapTargetFolderMissing, kTooManyMapTargets, kBenchmarkProfilingEnabled,
      kBenchmarkConfigurationLoadFailed, kFrameworkStarted, kNoImageSource, kEmptyImage,
      kTargetNameMismatch, kTargetDimensionNegative, kCADTrackingNotEnabled, kCADModelInvalid,
      kSaveMapTargetNotRunning, kSaveMapTargetNotRecording, kNoLastImage, kFrameworkStopped,
      kImageSourceFinished, kDestructingFramework, kDestructingImageSource, kLoadingCalibrationFile,
      kCalibrationFileMissing, kCalibrationFileUnreadable, kFileSequenceInternalError,
      kFileSequenceDirectoryMissing, kFileSequenceInitialized, kFileSequenceNotInitialized,
      kFileSequenceEnd, kFileSequenceImageCorrupt, kUSBCameraInternalError, kUSBCameraNotOnAndroid,
      kUSBCameraInitialized, kUSBCameraImageFailed, kUSBCameraAutoControlRefused, kRecordingStarted,
      kRecordingStopped, kRecordingStartFailed, kRecordingStopFailed, kRecordingAlreadyActive,
      kRecordingNotActive, kRecordingRootFolderCreated};
  // Each call returns the same storage, not a copy.
  return kCatalogue;
}

}  // namespace Messages
}  // namespace TALVIQ
