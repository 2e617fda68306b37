/*
 * Loads a map target in three steps. First the settings JSON is parsed into the target. Then the
 * map is streamed from the data file into a new SLAM::Map, which replaces the target's map only
 * once it has loaded. Finally the bounding box is computed from the new map's points. Every
 * failure comes back as a TargetReadResult naming the file involved.
 */
#include "RIRERI/ObjectTracker/Framework/MapTargetReader.h"

#include <algorithm>
#include <fstream>
#include <limits>

#include "OKAVision/Common/PortableBinaryReader.h"
#include "OKAVision/Common/RegularFile.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetSettings.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

namespace {

// Min x, max x, min y, max y, min z, max z of the map points.
std::array<double, 6> boundingBox(const SLAM::Map& map) {
  std::array<double, 6> box;
  for (int axis = 0; axis < 3; ++axis) {
    // Minima start at the largest double and maxima at the lowest, so the first point sets both.
    // For example, points (1, 2, 3) and (-1, 5, 0) give -1, 1, 2, 5, 0, 3.
    box[2 * axis] = std::numeric_limits<double>::max();
    box[2 * axis + 1] = std::numeric_limits<double>::lowest();
  }
  for (const auto& entry : map.mMapPoints) {
    const Eigen::Vector3d& p = entry.second.mPos;
    for (int axis = 0; axis < 3; ++axis) {
      box[2 * axis] = std::min(box[2 * axis], p[axis]);
      box[2 * axis + 1] = std::max(box[2 * axis + 1], p[axis]);
    }
  }
  return box;
}

}  // namespace

TargetReadResult readMapTarget(const std::filesystem::path& targetDataPath,
                               const std::string& name, MapTargetDetectableData& data) {
  try {
    // The name is checked before any path is built from it, so a rejected name opens nothing.
    if (!isSafeTargetName(name)) {
      return TargetReadResult::make(TargetFileStatus::kInvalidName, {},
                                    "target name is not usable in a path");
    }
    const std::filesystem::path folder = targetFolder(targetDataPath, name);
    const std::filesystem::path settingsFile = folder / TargetFiles::kMapConfigFile;
    std::string text;
    const TargetReadResult readSettings = readTargetFile(settingsFile, text);
    if (!readSettings.ok()) return readSettings;
    std::string reason;
    if (!parseMapTargetSettingsJson(text, data, reason)) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, settingsFile, reason);
    }

    const std::filesystem::path dataFile = folder / TargetFiles::kMapDataFile;
    // Streamed rather than read whole: maps can be large. Special files are never opened.
    if (!OKAVision::IsRegularFile(dataFile)) {
      return TargetReadResult::make(TargetFileStatus::kMissingFile, dataFile,
                                    "not an existing regular file");
    }
    std::ifstream stream(dataFile, std::ios::binary);
    if (!stream) {
      return TargetReadResult::make(TargetFileStatus::kMissingFile, dataFile,
                                    "cannot read the file");
    }
    OKAVision::PortableBinaryReader reader(stream);
    // The new map takes the key of the current one. data.mMap is replaced only after a successful
    // load, so a corrupt data file leaves the previous map in place.
    auto map = std::make_shared<SLAM::Map>(data.mMap->key(), std::string());
    // Loading runs only when the marker was read. The reader's state afterwards decides success,
    // and it holds the reason on failure.
    if (reader.ok()) map->load(reader);
    if (!reader.ok()) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, dataFile, reader.error());
    }
    data.mMap = std::move(map);
    data.mBoundingBox = boundingBox(*data.mMap);
    return TargetReadResult();
  } catch (const std::exception& e) {
    // Any exception from the filesystem, the parser or the map load becomes kCorrupt with no file
    // name.
    return TargetReadResult::make(TargetFileStatus::kCorrupt, {}, e.what());
  }
}

}  // namespace RIRERI
