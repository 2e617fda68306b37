#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetReadResult.h"

namespace RIRERI {

// Makes the CAD target `name` of <targetDataPath>/"TRACK_" + name into `data`: its model file
// must exist (it is read later, on demand); its edge-model file is read when present. kMissingFile
// when the model file does not exist; kCorrupt (with the reader's reason) for a damaged edge-model
// file; kInvalidName for a name that fails isSafeTargetName (nothing touched then). `data` is set
// only on success. Never throws.
TargetReadResult readCADTarget(const std::filesystem::path& targetDataPath,
                               const std::string& name,
                               std::shared_ptr<CADTargetDetectableData>& data);

}  // namespace RIRERI
