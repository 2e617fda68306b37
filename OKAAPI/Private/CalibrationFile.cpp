/*
 * Reads, writes and remembers camera calibration files. readCalibrationJson maps the loaded JSON
 * parameters into a CameraCalibration. TOOLS::readCalibrationFile adds the existence check,
 * logging and validation, then stores the path with its calibration in one process-wide slot.
 * calibrationFileOf looks up that slot by comparing values. formatCalibrationJson and
 * writeCalibrationJson produce the text form that the reader accepts.
 */
#include "OKAAPI/Private/CalibrationFile.h"

#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

#include "OKAAPI/Private/CalibrationCheck.h"
#include "OKAAPI/Private/CalibrationParameters.h"
#include "OKAAPI/Private/JsonConfigurationLoader.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"
#include "OKAAPI/Tools.h"

namespace TALVIQ {

bool readCalibrationJson(const std::filesystem::path& path, CameraCalibration& calibration) {
  CalibrationParameters parameters;
  if (!loadJsonConfiguration(parameters, path)) return false;
  const auto& resolution = parameters.mResolution.value;
  const auto& focalLength = parameters.mFocalLength.value;
  const auto& principalPoint = parameters.mPrincipalPoint.value;
  const auto& distortion = parameters.mDistortion.value;
  // Distortion must hold at least as many numbers as the calibration's fixed array; any extra
  // numbers are ignored.
  if (resolution.size() < 2 || focalLength.size() < 2 || principalPoint.size() < 2 ||
      distortion.size() < calibration.distortion.size()) {
    return false;
  }
  // A local copy is filled first, so `calibration` stays untouched on every failure path.
  CameraCalibration read;
  read.width = resolution[0];
  read.height = resolution[1];
  read.fx = focalLength[0];
  read.fy = focalLength[1];
  read.cx = principalPoint[0];
  read.cy = principalPoint[1];
  for (std::size_t i = 0; i < read.distortion.size(); ++i) read.distortion[i] = distortion[i];
  calibration = read;
  return true;
}

std::string formatCalibrationJson(const CameraCalibration& c) {
  const auto& d = c.distortion;
  // Doubled braces are fmt's escape for literal braces; only d[0] to d[4] are printed.
  return fmt::format(
      "{{\n  \"Intrinsic\": {{\n    \"Resolution\" : [ {}, {} ],\n    \"FocalLength\" : [ {:.6f}, "
      "{:.6f} ],\n    \"PrincipalPoint\" : [ {:.6f}, {:.6f} ],\n    \"Distortion\" : [ {:.6f}, "
      "{:.6f}, {:.6f}, {:.6f}, {:.6f} ]\n  }}\n}}",
      c.width, c.height, c.fx, c.fy, c.cx, c.cy, d[0], d[1], d[2], d[3], d[4]);
}

bool writeCalibrationJson(const std::filesystem::path& path, const CameraCalibration& calibration) {
  try {
    const std::string text = formatCalibrationJson(calibration);
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file) return false;
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so checking fail() after close also catches write errors that
    // appear only at the flush.
    file.close();
    return !file.fail();
  } catch (...) {
    return false;
  }
}

namespace {

// The last calibration file read successfully and its calibration.
struct LastCalibrationFile {
  std::mutex mutex;
  std::string path;                // guarded by mutex
  CameraCalibration calibration;   // guarded by mutex
};

// Never destroyed: calibrations may be read from host code that runs after the library's statics
// at exit.
LastCalibrationFile& LastCalibrationFileRead() {
  static LastCalibrationFile* const last = new LastCalibrationFile();
  return *last;
}

// Compares fields exactly: calibrations that differ only by rounding count as different, and a NaN
// field never matches.
bool SameCalibration(const CameraCalibration& a, const CameraCalibration& b) {
  if (a.width != b.width || a.height != b.height || a.fx != b.fx || a.fy != b.fy ||
      a.cx != b.cx || a.cy != b.cy) {
    return false;
  }
  for (std::size_t i = 0; i < 5; ++i) {
    if (a.distortion[i] != b.distortion[i]) return false;
  }
  return true;
}

}  // namespace

std::string calibrationFileOf(const CameraCalibration& calibration) {
  LastCalibrationFile& last = LastCalibrationFileRead();
  std::lock_guard<std::mutex> lock(last.mutex);
  // An empty path means no file was read yet, so the default calibration stored in the slot never
  // matches a query.
  return !last.path.empty() && SameCalibration(last.calibration, calibration) ? last.path
                                                                              : std::string();
}

namespace TOOLS {

bool readCalibrationFile(const std::string& path, CameraCalibration& calibration) {
  try {
    Logger& logger = Logger::instance();
    logger.log(Messages::kLoadingCalibrationFile, path);
    std::error_code error;
    // The error_code overload keeps is_regular_file from throwing; an error is handled like a
    // missing file.
    if (!std::filesystem::is_regular_file(path, error) || error) {
      logger.log(Messages::kCalibrationFileMissing, path);
      return false;
    }
    CameraCalibration read;
    if (!readCalibrationJson(path, read)) {
      logger.log(Messages::kCalibrationFileUnreadable, path);
      return false;
    }
    // validateCalibration logs its own message, so no further line is logged here.
    if (!validateCalibration(read)) return false;
    {
      // Only a file that passed validation is remembered; a failed read leaves the previous entry
      // in place.
      LastCalibrationFile& last = LastCalibrationFileRead();
      std::lock_guard<std::mutex> lock(last.mutex);
      last.path = path;
      last.calibration = read;
    }
    calibration = read;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace TOOLS
}  // namespace TALVIQ
