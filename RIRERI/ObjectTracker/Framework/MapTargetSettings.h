#pragma once

#include <filesystem>
#include <string>

#include "RIRERI/ObjectTracker/Framework/MapTargetDetectableData.h"

namespace RIRERI {

// Map-target files in <target data path>/"TRACK_" + name: the settings JSON
// (TRACK_MAP_TARGET_CONFIG.json: "mTargetName", "mAxisSize", "mVersion": {"atomic_data"}) and
// the portable binary data file (TRACK_MAP_TARGET_DATA.dat: byte-order marker, then the map body
// of SLAM::Map::save).

// The settings file's text for `data` (cereal JSON archive, precision 324, 4-space indent).
// False, with `reason`, for a non-finite axis size.
bool makeMapTargetSettingsJson(const MapTargetDetectableData& data, std::string& text,
                               std::string& reason);

// Reads a settings file's text into the name, axis size and version of `data`. The root must be
// an object with "mTargetName" (string), "mAxisSize" (number) and "mVersion" (object holding
// "atomic_data", an unsigned 64-bit integer); extra members are ignored, the first of a
// repeated name counts. False, with `reason`, otherwise (`data` unchanged). Never throws.
bool parseMapTargetSettingsJson(const std::string& text, MapTargetDetectableData& data,
                                std::string& reason);

}  // namespace RIRERI
