/*
 * Saves a map target as two files. Each is first written to a ".saving" temporary in the target
 * folder, and both are renamed into place only after both writes succeeded. On any failure,
 * whether returned or thrown, the temporaries are removed and the reason goes to the optional
 * out-parameter.
 */
#include "RIRERI/ObjectTracker/Framework/MapTargetWriter.h"

#include <cereal/archives/portable_binary.hpp>
#include <fstream>
#include <system_error>

#include "RIRERI/ObjectTracker/Framework/MapTargetSettings.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

namespace {

namespace fs = std::filesystem;

// Suffix of the files written before they are renamed into place.
constexpr const char* kTemporarySuffix = ".saving";

// reason may be null. The function always returns false, so callers can return its result
// directly.
bool failWith(std::string* reason, const std::string& text) {
  if (reason != nullptr) *reason = text;
  return false;
}

// Writes `body` into `file` through a checked binary stream; false when any write or the close
// fails.
template <class Body>
bool writeFile(const fs::path& file, Body&& body, std::string& error) {
  // Truncating means a temporary left by an earlier attempt is overwritten rather than appended
  // to.
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  if (!stream) {
    error = "cannot create " + file.string();
    return false;
  }
  // From here on, any failed write and a failing close throw. writeMapTarget's catch then removes
  // the temporaries and reports the reason.
  stream.exceptions(std::ios::badbit | std::ios::failbit);
  // A body returning false keeps whatever error it set; the stream is then closed only when it is
  // destroyed.
  if (!body(stream, error)) return false;
  stream.close();
  return true;
}

// Removes the temporary files of a failed save.
void removeQuietly(const fs::path& file) {
  // The error_code overload ignores a missing file or a failed removal instead of throwing.
  std::error_code ignored;
  fs::remove(file, ignored);
}

}  // namespace

bool writeMapTarget(const fs::path& targetDataPath, const MapTargetDetectableData& data,
                    std::string* reason) {
  // These are declared outside the try so the catch can remove the files. They stay empty until
  // set, which the catch checks.
  fs::path settingsTemporary;
  fs::path dataTemporary;
  try {
    // Every check that needs no filesystem runs first, so an unusable target creates no folder.
    if (!isSafeTargetName(data.mTargetName)) {
      return failWith(reason, "target name \"" + data.mTargetName + "\" is not usable in a path");
    }
    if (data.mMap == nullptr) return failWith(reason, "the target holds no map");
    std::string settings;
    std::string error;
    if (!makeMapTargetSettingsJson(data, settings, error)) return failWith(reason, error);

    const fs::path folder = targetFolder(targetDataPath, data.mTargetName);
    std::error_code code;
    // With an error_code, is_directory reports false for a missing path instead of throwing.
    // create_directories then makes the folder and any missing parents.
    if (!fs::is_directory(folder, code)) {
      fs::create_directories(folder, code);
      if (code || !fs::is_directory(folder, code)) {
        return failWith(reason, "cannot create the folder " + folder.string() +
                                    (code ? ": " + code.message() : std::string()));
      }
    }
    const fs::path settingsFile = folder / TargetFiles::kMapConfigFile;
    const fs::path dataFile = folder / TargetFiles::kMapDataFile;
    // The temporaries sit beside the final files in the same folder, so a rename only moves a name
    // within that folder.
    settingsTemporary = fs::path(settingsFile.string() + kTemporarySuffix);
    dataTemporary = fs::path(dataFile.string() + kTemporarySuffix);

    bool written = writeFile(
        settingsTemporary,
        [&](std::ofstream& stream, std::string&) {
          stream.write(settings.data(), static_cast<std::streamsize>(settings.size()));
          return true;
        },
        error);
    // The data file is written only when the settings file was; && skips it otherwise.
    written = written && writeFile(
                             dataTemporary,
                             [&](std::ofstream& stream, std::string& mapError) {
                               // The map is stored through a little-endian portable archive.
                               // Map::save reports its own failures in mapError.
                               cereal::PortableBinaryOutputArchive archive(
                                   stream, cereal::PortableBinaryOutputArchive::Options::LittleEndian());
                               return data.mMap->save(archive, mapError);
                             },
                             error);
    if (written) {
      // The settings file is renamed before the data file, and the second rename runs only if the
      // first succeeded.
      fs::rename(settingsTemporary, settingsFile, code);
      if (!code) fs::rename(dataTemporary, dataFile, code);
      if (code) error = "cannot move the saved files into place: " + code.message();
      written = !code;
    }
    if (!written) {
      // Both temporaries are removed, including one that was never created, since that removal is
      // silently ignored.
      removeQuietly(settingsTemporary);
      removeQuietly(dataTemporary);
      return failWith(reason, error);
    }
    return true;
  } catch (const std::exception& e) {
    // A path is still empty when the exception came before it was set, so there is nothing to
    // remove.
    if (!settingsTemporary.empty()) removeQuietly(settingsTemporary);
    if (!dataTemporary.empty()) removeQuietly(dataTemporary);
    return failWith(reason, std::string("map target could not be written: ") + e.what());
  }
}

}  // namespace RIRERI
