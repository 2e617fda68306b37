#pragma once

#include <filesystem>
#include <string>

#include "RIRERI/ObjectTracker/Framework/MapTargetDetectableData.h"

namespace RIRERI {

// Writes both files of the map target `data.mTargetName` into `targetDataPath` (the target
// folder is created with its missing parents). Each file is written to a temporary file in the
// target folder, every write checked, and renamed into place only when both are complete, so a
// failed save leaves the files saved before untouched. The map is read without a lock: the
// caller keeps it from changing (a copy, or mMapMutex held). True only when both files are in
// place. False, with `reason` when given, for a name unusable in a path, a folder that cannot
// be made, a map that cannot be stored (Map::save) or any failing write or rename. Never throws.
bool writeMapTarget(const std::filesystem::path& targetDataPath,
                    const MapTargetDetectableData& data, std::string* reason = nullptr);

}  // namespace RIRERI
