#pragma once

#include <filesystem>
#include <string>

#include "OKAAPI/Types.h"

namespace TALVIQ {

// Reads the four calibration keys ("Resolution", "FocalLength", "PrincipalPoint", "Distortion";
// at the top level or nested, e.g. inside "Intrinsic") from the JSON file at `path` into
// `calibration`. Uses the first two numbers of the first three arrays and the first five of
// "Distortion"; a key that is absent, or holds a number instead of an array, keeps the value 0.
// Returns false, leaving `calibration` unchanged, when the file cannot be loaded (see
// loadJsonConfiguration) or an array holds fewer numbers than needed. Does not check the values
// and writes no log line.
bool readCalibrationJson(const std::filesystem::path& path, CameraCalibration& calibration);

// The file that TOOLS::readCalibrationFile last read successfully when its calibration equals
// `calibration` (every field); empty otherwise. Safe to call from any thread.
std::string calibrationFileOf(const CameraCalibration& calibration);

// The calibration file text that recordings store as "calibration.json": the four keys inside an
// object "Intrinsic", numbers printed in the "C" locale (integers, and doubles with six decimals).
std::string formatCalibrationJson(const CameraCalibration& calibration);

// Writes formatCalibrationJson(calibration) to `path`, replacing an existing file. Returns false
// when the file cannot be opened or written.
bool writeCalibrationJson(const std::filesystem::path& path, const CameraCalibration& calibration);

}  // namespace TALVIQ
