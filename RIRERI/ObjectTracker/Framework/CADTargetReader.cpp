#include "RIRERI/ObjectTracker/Framework/CADTargetReader.h"

#include <system_error>

#include "OKAVision/Renderer/EdgeModelFile.h"
#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"
#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

TargetReadResult readCADTarget(const std::filesystem::path& targetDataPath,
                               const std::string& name,
                               std::shared_ptr<CADTargetDetectableData>& data) {
  if (!isSafeTargetName(name)) {
    return TargetReadResult::make(TargetFileStatus::kInvalidName, {},
                                  "target name is not usable in a path");
  }
  try {
    const std::filesystem::path folder = targetFolder(targetDataPath, name);
    const std::filesystem::path model = folder / TargetFiles::kCADModelFile;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(model, ec)) {
      return TargetReadResult::make(TargetFileStatus::kMissingFile, model, "no CAD model file");
    }
    auto read = std::make_shared<CADTargetDetectableData>(targetDataPath, name, std::string(),
                                                          Eigen::Vector3f(0.0f, 1.0f, 0.0f));
    const std::filesystem::path edges = folder / TargetFiles::kCADEdgeModelFile;
    const OKAVision::EdgeModelLoadResult edgeModel = OKAVision::loadEdgeModel(edges);
    if (edgeModel.mStatus == OKAVision::EdgeModelFileStatus::kCorrupt) {
      return TargetReadResult::make(TargetFileStatus::kCorrupt, edges, edgeModel.mError);
    }
    read->mEdgeModel = edgeModel.mModel;  // empty when there is no edge-model file
    data = std::move(read);
    return TargetReadResult();
  } catch (const std::exception& e) {
    return TargetReadResult::make(TargetFileStatus::kCorrupt, targetFolder(targetDataPath, name),
                                  e.what());
  }
}

}  // namespace RIRERI
