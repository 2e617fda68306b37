#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "RIRERI/ObjectTracker/Framework/CADTargetDetectableData.h"
#include "RIRERI/ObjectTracker/Framework/TargetReadResult.h"

namespace RIRERI {

// Makes the CAD target `name` of <targetDataPath>/"TRACK_" + name into `data`: its model file
// is read (with the material library and textures it names) and its mesh kept in the object
// model's cache; its edge-model file is read when present. kMissingFile when the model file does
// not exist; kCorrupt, naming the file at fault, for a model the importer cannot read, a file it
// names that is no regular file, a model without triangles, or a damaged or special edge-model
// file (with the reader's reason); kInvalidName for a name that fails isSafeTargetName (nothing
// touched then). `data` is set only on success. Never throws.
TargetReadResult readCADTarget(const std::filesystem::path& targetDataPath,
                               const std::string& name,
                               std::shared_ptr<CADTargetDetectableData>& data);

}  // namespace RIRERI
