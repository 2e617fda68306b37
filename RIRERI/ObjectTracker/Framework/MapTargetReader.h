#pragma once

#include <filesystem>
#include <string>

#include "RIRERI/ObjectTracker/Framework/MapTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetReadResult.h"

namespace RIRERI {

// Reads the map target `name` from <targetDataPath>/"TRACK_" + name into `data` (which must be
// newly constructed): the settings, then the map of the data file (either byte order), then the
// bounding box of the map points (a map without points keeps the largest double as minima and
// the lowest as maxima). Only files of that folder are opened. Missing or unreadable files give
// kMissingFile, malformed ones kCorrupt with the reason; `data` may then be partly filled:
// discard it. The stored names are kept as read. Never throws.
TargetReadResult readMapTarget(const std::filesystem::path& targetDataPath,
                               const std::string& name, MapTargetDetectableData& data);

}  // namespace RIRERI
