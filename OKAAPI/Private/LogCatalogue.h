#pragma once

#include <array>

#include "OKAAPI/Private/LogMessage.h"

// The fixed catalogue of coded messages that the exported interface logs. Texts are the system's
// own and must not change: hosts key on codes and sometimes on texts. Placeholder arguments are
// listed beside each entry that has them.
namespace TALVIQ {
namespace Messages {

constexpr std::int32_t kInfo = 1;
constexpr std::int32_t kWarning = 2;
constexpr std::int32_t kError = 3;

// Log access and framework existence.
inline constexpr LogMessage kNoLogMessageAvailable{kInfo, 10000, "No log message available yet"};
inline constexpr LogMessage kFrameworkNotInstantiated{kError, 10001,
                                                      "Framework is not instantiated"};
inline constexpr LogMessage kFrameworkNotInitialized{kError, 10002, "Framework not initialized"};

// Initialisation and configuration.
inline constexpr LogMessage kAlreadyInitialized{
    kError, 12001, "Could not initialize tracking framework, already initialized"};
inline constexpr LogMessage kConfigurationLoadFailed{
    kError, 12002, "Could not load framework configuration. Aborting initialization"};
inline constexpr LogMessage kInitializing{kInfo, 12003, "Initializing tracking framework"};
inline constexpr LogMessage kInitialized{kInfo, 12004,
                                         "Tracking framework successfully initialized"};
inline constexpr LogMessage kInitializationInternalError{
    kError, 12005, "Tracking framework could not be initialized - internal error"};
inline constexpr LogMessage kPropertyAfterInitialization{
    kError, 12100, "Configuration Error: Can not set property after framework initialization"};
// (path)
inline constexpr LogMessage kTargetDataPathInvalid{
    kError, 12101, "Configuration Error: The target data path \"{}\" is no valid directory"};
inline constexpr LogMessage kNoTargetNames{kError, 12102,
                                           "Configuration Error: no target names defined"};
// (target name, target data path)
inline constexpr LogMessage kTargetDoesNotExist{
    kError, 12103, "Configuration Error: Target \"{}\" does not exist in path \"{}\""};
// (maximum number of targets)
inline constexpr LogMessage kTooManyTargets{
    kError, 12104, "Configuration Error: The maximum amount of targets is limited to {}"};

// Calibration check.
// (width, height, list of supported resolutions)
inline constexpr LogMessage kCalibrationResolutionUnsupported{
    kError, 12201,
    "Calibration Error: The calibration resolution {}x{} is not supported! Supported resolutions "
    "are: {}"};
// (cx, cy)
inline constexpr LogMessage kCalibrationPrincipalPointOutside{
    kError, 12202, "Calibration Error: The principal point {}x{} is outside of the image plane"};
// (fx, fy)
inline constexpr LogMessage kCalibrationFocalLengthInvalid{
    kError, 12203, "Calibration Error: The focal length {}x{} is invalid"};
inline constexpr LogMessage kCameraCalibrationNotSet{kError, 12204,
                                                     "Could not set camera calibration"};

// Map targets.
inline constexpr LogMessage kMapTargetResolution{
    kError, 12301, "Configuration Error: Map targets only supports 640 x 480 input resolution"};
inline constexpr LogMessage kMapRecordingNeedsOneImageTarget{
    kError, 12302, "Configuration Error: Map recording requires exactly one image target"};
inline constexpr LogMessage kMapTargetNameInvalid{
    kError, 12303,
    "Configuration Error: Target name for new map target is invalid. Allowed characters are: "
    "'a-z', "
    "'A-Z', '0-9', '_'. Maximum length: 26"};
inline constexpr LogMessage kMapTargetFolderMissing{
    kError, 12304, "Configuration Error: Folder to save map target does not exist"};
// (maximum number of map targets)
inline constexpr LogMessage kTooManyMapTargets{
    kError, 12311, "Configuration Error: Maximum amount of map targets is {}"};

// Running.
inline constexpr LogMessage kFrameworkStarted{kInfo, 20000, "Tracking framework started"};
inline constexpr LogMessage kNoImageSource{
    kError, 21100,
    "No Image Source set. Please provide a RGB image as parameter or set a image source with "
    "TOOLS::activateImageSourceUSBCamera() or TOOLS::activateImageSourceFileSequence()"};
inline constexpr LogMessage kEmptyImage{kError, 21200,
                                        "Cannot process given image. Received empty image"};
// (map key, target name)
inline constexpr LogMessage kTargetNameMismatch{
    kError, 24000, "Mismatch: key target name {} does not match entity target name {}"};
// (target name)
inline constexpr LogMessage kTargetDimensionNegative{kError, 24100,
                                                     "One dimension of target {} is below zero"};
inline constexpr LogMessage kCADTrackingNotEnabled{kError, 24500,
                                                   "CAD Target tracking is not enabled"};
inline constexpr LogMessage kCADModelInvalid{kError, 24501, "CAD model information is invalid"};
inline constexpr LogMessage kSaveMapTargetNotRunning{
    kError, 25000, "Error: Could not save map target, Framework not running"};
inline constexpr LogMessage kSaveMapTargetNotRecording{
    kError, 25001, "Error: Could not save any map target. Not recording"};
inline constexpr LogMessage kNoLastImage{
    kError, 26100,
    "Cannot provide last image. No image processed yet, or error while processing last image"};
inline constexpr LogMessage kFrameworkStopped{kInfo, 29000, "Tracking framework stopped"};
inline constexpr LogMessage kImageSourceFinished{
    kWarning, 29001, "Received empty image from image source. Tracking finished"};

// Teardown.
inline constexpr LogMessage kDestructingFramework{kInfo, 30000, "Destructing tracking framework"};
inline constexpr LogMessage kDestructingImageSource{kInfo, 30001, "Destructing image source"};

// Calibration files. (path)
inline constexpr LogMessage kLoadingCalibrationFile{kInfo, 41000,
                                                    "Loading calibration file from \"{}\""};
inline constexpr LogMessage kCalibrationFileMissing{
    kError, 41001, "Cannot load camera calibration. File \"{}\" does not exist"};
inline constexpr LogMessage kCalibrationFileUnreadable{
    kError, 41002, "Could not read calibration file \"{}\". Please check JSON format"};

// Image sources.
inline constexpr LogMessage kFileSequenceInternalError{
    kError, 42100, "Could not initialize file sequence loader - internal error"};
// (folder)
inline constexpr LogMessage kFileSequenceDirectoryMissing{
    kError, 42101, "Setup of file sequence loader failed: Directory \"{}\" does not exist"};
inline constexpr LogMessage kFileSequenceInitialized{
    kInfo, 42102, "File sequence loader successfully initialized"};
inline constexpr LogMessage kFileSequenceNotInitialized{
    kError, 42103, "Cannot get next image. File sequence loader not initialized"};
inline constexpr LogMessage kFileSequenceEnd{kInfo, 42104, "End of file sequence reached"};
// (image path)
inline constexpr LogMessage kFileSequenceImageCorrupt{
    kError, 42105, "Failed to load image \"{}\". File might be corrupted"};
inline constexpr LogMessage kUSBCameraInternalError{
    kError, 42200, "Could not initialize USB camera - internal error"};
inline constexpr LogMessage kUSBCameraInitialized{kInfo, 42202,
                                                  "USB camera successfully initialized"};
inline constexpr LogMessage kUSBCameraImageFailed{
    kError, 42203, "Could not retrieve image from USB camera - internal error"};
inline constexpr LogMessage kUSBCameraAutoControlRefused{
    kError, 42210,
    "Could not set USB camera auto control value. Image source already initialized."};

// Recording.
inline constexpr LogMessage kRecordingStarted{kInfo, 45101, "Recording started"};
inline constexpr LogMessage kRecordingStopped{kInfo, 45102, "Recording stopped"};
inline constexpr LogMessage kRecordingStartFailed{kError, 45103,
                                                  "Recording could not be started. Unknown error."};
inline constexpr LogMessage kRecordingAlreadyActive{
    kError, 45105, "Could not start recording. Recording is already active."};
inline constexpr LogMessage kRecordingNotActive{
    kError, 45106, "Could not stop recording. Recording is not active."};
// (folder)
inline constexpr LogMessage kRecordingRootFolderCreated{
    kWarning, 45107, "Root folder does not exist, \"{}\" will be created."};

// Reserved entries: part of the catalogue, emitted by no operation.
inline constexpr LogMessage kExtendedTrackerOneTarget{
    kError, 12005, "Extended Tracker mode only supports one target"};
inline constexpr LogMessage kExtendedTrackerNotOnIOS{
    kError, 12006, "Extended Tracker is currently not supported on iOS"};
inline constexpr LogMessage kExtendedTrackerImageTargetsOnly{
    kError, 12007, "Extended Tracker is only supports image targets"};
inline constexpr LogMessage kBenchmarkProfilingEnabled{
    kInfo, 19001, "BENCHMARK: Profiling enabled. Loaded: {} Output path: {}"};
inline constexpr LogMessage kBenchmarkConfigurationLoadFailed{
    kError, 19002, "BENCHMARK: Could not load configuration file: {}"};
inline constexpr LogMessage kUSBCameraNotOnAndroid{
    kError, 42201, "Usage of USB camera is not supported on android"};
inline constexpr LogMessage kRecordingStopFailed{kError, 45104,
                                                 "Recording could not be stopped. Unknown error."};

// Not a catalogue entry: the settings check's message for more than one CAD target. It shares
// code 12005 with kInitializationInternalError (hosts see the same code for both).
inline constexpr LogMessage kCADOnlyOneTarget{kError, 12005, "CAD only supports one target"};

// Not a catalogue entry: the framework's configuration check names the key and the broken rule
// (key, rule with the value found) before 12005 reports the failed set-up.
inline constexpr LogMessage kConfigurationValueInvalid{kError, 12005,
                                                       "Configuration Error: \"{}\" {}"};

// Not a catalogue entry: a target the framework could not load for a reason other than a missing
// file (target name, file or folder concerned, the reader's reason), logged before 12005 reports
// the failed set-up. A missing file is reported with 12103.
inline constexpr LogMessage kTargetNotLoaded{
    kError, 12005, "Configuration Error: Target \"{}\" could not be loaded from \"{}\": {}"};

// Not a catalogue entry: the calibration check's message for a distortion coefficient that is
// NaN or infinite (the catalogue has no distortion rule).
inline constexpr LogMessage kCalibrationDistortionInvalid{
    kError, 12206, "Calibration Error: The distortion coefficients are not finite"};

// Not a catalogue entry: the recorder's warning, at stopRecording, for frames dropped because
// they arrived faster than they could be written.
inline constexpr LogMessage kRecordingFramesDropped{
    kWarning, 45108, "Recording dropped {} frames: they arrived faster than they could be written"};

// Not a catalogue entry: the SLAM configuration file named by the framework configuration could
// not be loaded (file, reason); SLAM runs with its default settings.
inline constexpr LogMessage kSLAMConfigurationNotLoaded{
    kWarning, 12008, "Configuration Error: SLAM configuration \"{}\" could not be loaded: {}; the defaults are used"};

// Not a catalogue entry: a map target saved with a single keyframe (target name). It is tracked
// only from views close to where the recording started.
inline constexpr LogMessage kMapTargetSingleKeyframe{
    kWarning, 25002, "Map target \"{}\" is saved with a single keyframe: it is tracked only near where its recording started"};

// Not a catalogue entry: a recorded map target written (target name, its folder).
inline constexpr LogMessage kMapTargetSaved{kInfo, 25005, "Map target \"{}\" saved to \"{}\""};

// Not a catalogue entry: a save refused because the map has not changed since the last save of
// that map target (target name); the files saved then stay as they are.
inline constexpr LogMessage kMapTargetUnchanged{
    kWarning, 25006,
    "Map target \"{}\" is not saved: the map has not changed since it was last saved"};

// Not a catalogue entry: a save refused because no map has been recorded yet (target name), as
// before the image target was first tracked.
inline constexpr LogMessage kMapTargetNothingRecorded{
    kError, 25007, "Map target \"{}\" is not saved: no map has been recorded yet"};

// Not a catalogue entry: the map target's files could not be written (target name, output
// folder, the writer's reason); files saved before are left untouched.
inline constexpr LogMessage kMapTargetNotWritten{
    kError, 25008,
    "Map target \"{}\" could not be written to \"{}\": {}; files saved before are kept"};

// Not a catalogue entry: targets set beside map targets (their names, quoted and separated by
// commas). The map targets take tracking over at initialisation, so the others are loaded but
// never tracked.
inline constexpr LogMessage kTargetsBesideMapTargetsNotTracked{
    kWarning, 25003,
    "Targets {} are not tracked: they are set together with map targets, and while map targets are loaded only map targets are tracked"};

// Not a catalogue entry: loaded map targets not found for a while (map target name, frames in a
// row, frame searched, descriptor matches, pose inliers, what stopped the search). Logged every
// few seconds of frames while no map target is found.
inline constexpr LogMessage kMapTargetNotFound{
    kInfo, 25004,
    "Map target \"{}\" not found for {} frames; the relocaliser's last search (frame {}) found {} matches and {} inliers: {}"};

// Not a catalogue entry: a CAD target loaded without an edge-model file. It is listed, but the
// edge tracker has nothing to follow, so it is never tracked.
inline constexpr LogMessage kCADTargetWithoutEdgeModel{
    kWarning, 24502, "CAD target \"{}\" has no edge model: it is listed but will not be tracked"};

// Not a catalogue entry: the edge tracker's debug pictures (switched on only by its options)
// could not be written; tracking goes on. Logged once per stretch of failing frames.
inline constexpr LogMessage kCADDebugImagesNotWritten{
    kWarning, 24503,
    "CAD target \"{}\": {} debug images could not be written to \"{}\"; tracking goes on without them"};

// Not a catalogue entry: a file a CAD target's model names (its material library or a texture)
// is missing or cannot be decoded; the model is used without it.
inline constexpr LogMessage kCADModelFileSkipped{
    kWarning, 24504,
    "CAD target \"{}\": \"{}\" is missing or cannot be decoded; the model is used without it"};

// Not a catalogue entry: a frame of any pixel format whose size differs from the calibration's;
// logged once per initialisation. The fifth argument is empty or names the calibration file
// (` from "<file>"`), the last one what becomes of such frames (kFrameKeptAtItsSize or
// kFrameResizedToCalibration).
inline constexpr LogMessage kFrameSizeDiffersFromCalibration{
    kWarning, 21201, "Frame of {}x{} pixels differs from the calibration's {}x{}{}: {}"};

// What becomes of a frame of another size: RGB frames and those of an image source are processed
// at their own size, where no target is found; RGBA frames are resized to the calibration's.
inline constexpr const char* kFrameKeptAtItsSize =
    "frames of another size are processed but not tracked";
inline constexpr const char* kFrameResizedToCalibration =
    "RGBA frames of another size are resized to the calibration's, stretched where the aspect "
    "ratio differs";

// Not a catalogue entry: CAD targets were asked for, but no OpenGL context could be made, neither
// through a display nor headless through EGL (the reason of each attempt).
inline constexpr LogMessage kCADNoOpenGLContext{
    kError, 12401, "Configuration Error: CAD targets need OpenGL, but no context could be made: {}"};

// Every catalogue entry (62), in code order within each area; kCADOnlyOneTarget,
// kCalibrationDistortionInvalid, kRecordingFramesDropped, kCADTargetWithoutEdgeModel,
// kCADDebugImagesNotWritten, kCADModelFileSkipped, kFrameSizeDiffersFromCalibration and
// kCADNoOpenGLContext are not included.
const std::array<LogMessage, 62>& LogCatalogue();

}  // namespace Messages
}  // namespace TALVIQ
