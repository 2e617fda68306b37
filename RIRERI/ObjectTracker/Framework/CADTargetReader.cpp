/*
 * Reads a CAD target's files into a new CADTargetDetectableData and hands it out only when every
 * check passes. The name is checked first, then the model file, its mesh and triangle count, and
 * then the optional edge model; each failure returns at once with the file at fault. Exceptions
 * are caught and reported as kCorrupt against the target folder.
 */
#include "RIRERI/ObjectTracker/Framework/CADTargetReader.h"

#include <system_error>

#include "OKAVision/Common/RegularFile.h"
#include "OKAVision/Renderer/EdgeModelFile.h"
#include "OKAVision/Renderer/MeshModel.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

TargetReadResult readCADTarget(const std::filesystem::path& targetDataPath,
                               const std::string& name,
                               std::shared_ptr<CADTargetDetectableData>& data) {
  // Checked before any path is formed from the name, so an unusable name reaches no file.
  if (!isSafeTargetName(name)) {
    return TargetReadResult::make(TargetFileStatus::kInvalidName, {},
                                  "target name is not usable in a path");
  }
  try {
    const std::filesystem::path folder = targetFolder(targetDataPath, name);
    const std::filesystem::path model = folder / TargetFiles::kCADModelFile;
    std::error_code ec;
    // An error from the query yields false, so an unreachable model file counts as missing.
    if (!std::filesystem::is_regular_file(model, ec)) {
      return TargetReadResult::make(TargetFileStatus::kMissingFile, model, "no CAD model file");
    }
    // Empty description and +Y up vector.
    auto read = std::make_shared<CADTargetDetectableData>(targetDataPath, name, std::string(),
                                                          Eigen::Vector3f(0.0f, 1.0f, 0.0f));
    // The mesh is read once here and kept with the model for every later use.
    const std::shared_ptr<OKAVision::MeshModel> mesh = read->mObjectModel->getMeshModel(true);
    // mErrorFile rather than `model`, since the reader may fail on a material or texture file the
    // model names.
    if (!mesh->mLoaded) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, mesh->mErrorFile, mesh->mError);
    }
    if (mesh->mIndices.empty()) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, model,
                                    "the model has no triangles");
    }
    const std::filesystem::path edges = folder / TargetFiles::kCADEdgeModelFile;
    // The edge model is optional, but a special file in its place is not taken for its absence.
    if (std::filesystem::exists(edges, ec) && !OKAVision::IsRegularFile(edges)) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, edges, "not a regular file");
    }
    // Only a kCorrupt result fails; any other status is taken as is, with its possibly empty
    // model.
    const OKAVision::EdgeModelLoadResult edgeModel = OKAVision::loadEdgeModel(edges);
    if (edgeModel.mStatus == OKAVision::EdgeModelFileStatus::kCorrupt) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, edges, edgeModel.mError);
    }
    read->mEdgeModel = edgeModel.mModel;  // empty when there is no edge-model file
    // Moved in last, so every earlier return leaves `data` unchanged.
    data = std::move(read);
    return TargetReadResult();
  } catch (const std::exception& e) {
    return TargetReadResult::make(TargetFileStatus::kCorrupt, targetFolder(targetDataPath, name),
                                  e.what());
  }
}

}  // namespace RIRERI
