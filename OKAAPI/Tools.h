#pragma once

#include <string>

#include "OKAAPI/Export.h"
#include "OKAAPI/Types.h"

// Free helper functions of the exported interface.
namespace TALVIQ {
namespace TOOLS {

// Reads a JSON calibration file holding "Resolution" [width, height], "FocalLength" [fx, fy],
// "PrincipalPoint" [cx, cy] and "Distortion" [k1, k2, p1, p2, k3], at the top level or nested
// (for example inside "Intrinsic", as recordings write it), and checks the values like
// TrackingFramework::setCameraCalibration does.
// Returns true and fills `calibration` on success. On failure logs a coded message (41001 missing
// file, 41002 unreadable JSON, or the calibration check's 12201/12202/12203), returns false and
// leaves `calibration` unchanged. Logs 41000 first in every case.
OKAAPI_EXPORT bool readCalibrationFile(const std::string& path, CameraCalibration& calibration);

// Image sources for TrackingFramework::process() without an image. Both need an initialised
// framework (else 10001 or 10002, false); initialize() releases the active source.

// Makes a file sequence over the image files of `folder` (name order; repeated when `loop`) the
// active source. False with 42101 (not an existing folder) or 42100 (no usable images); on
// success logs 42102. A failure keeps the earlier source.
OKAAPI_EXPORT bool activateImageSourceFileSequence(const std::string& folder, bool loop);

// Makes the USB camera `index`, opened at the calibration size, the active source. False with
// 42200 when it cannot be opened; on success logs 42202. A failure keeps the earlier source.
OKAAPI_EXPORT bool activateImageSourceUSBCamera(int index);

// Whether the next USB camera opens with automatic exposure, focus and gain. Refused (42210,
// false) while an initialised framework has an active image source.
OKAAPI_EXPORT bool useAutomaticUSBCameraSetting(bool automatic);

// Recording of the processed frames into numbered image files. All need an initialised framework
// (else 10001 or 10002, false).
namespace RECORDER {

// Starts recording under `rootFolder` (created when missing, with warning 45107) as grey or
// colour images, written by a background thread, with "calibration.json" and without
// "data.csv". False with 45105 when already recording, 45103 when `rootFolder` is empty or
// recording cannot start; logs 45101 on success. Frames that arrive faster than the thread can
// write them are dropped once 16 MiB of pixels wait (memory stays bounded).
OKAAPI_EXPORT bool startRecording(const std::string& rootFolder, bool saveGrayImage);

// Stops recording and writes what remains. Dropped frames are reported first (warning 45108
// with their number). False with 45106 when not recording, 45104 when frames or files of the
// recording could not be written (a full disk, for instance); logs 45102 on success.
OKAAPI_EXPORT bool stopRecording();

// Whether a recording is running.
OKAAPI_EXPORT bool isRecording();

}  // namespace RECORDER

}  // namespace TOOLS
}  // namespace TALVIQ
