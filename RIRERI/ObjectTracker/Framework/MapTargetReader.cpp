#include "RIRERI/ObjectTracker/Framework/MapTargetReader.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "OKAVision/Common/PortableBinaryReader.h"
#include "RIRERI/ObjectTracker/Framework/MapTargetSettings.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

namespace {

// Min x, max x, min y, max y, min z, max z of the map points.
std::array<double, 6> boundingBox(const SLAM::Map& map) {
  std::array<double, 6> box;
  for (int axis = 0; axis < 3; ++axis) {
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
    if (!isSafeTargetName(name)) {
      return TargetReadResult::make(TargetFileStatus::kInvalidName, {},
                                    "target name is not usable in a path");
    }
    const std::filesystem::path folder = targetFolder(targetDataPath, name);
    const std::filesystem::path settingsFile = folder / TargetFiles::kMapConfigFile;
    std::string text;
    TargetReadResult read = readTargetFile(settingsFile, text);
    if (!read.ok()) return read;
    std::string reason;
    if (!parseMapTargetSettingsJson(text, data, reason)) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, settingsFile, reason);
    }

    const std::filesystem::path dataFile = folder / TargetFiles::kMapDataFile;
    std::string bytes;
    read = readTargetFile(dataFile, bytes);
    if (!read.ok()) return read;
    std::istringstream stream(std::move(bytes), std::ios::binary);
    OKAVision::PortableBinaryReader reader(stream);
    auto map = std::make_shared<SLAM::Map>(data.mMap->key(), std::string());
    if (reader.ok()) map->load(reader);
    if (!reader.ok()) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, dataFile, reader.error());
    }
    data.mMap = std::move(map);
    data.mBoundingBox = boundingBox(*data.mMap);
    return TargetReadResult();
  } catch (const std::exception& e) {
    return TargetReadResult::make(TargetFileStatus::kCorrupt, {}, e.what());
  }
}

}  // namespace RIRERI
