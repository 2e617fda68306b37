#include "OKAVision/Detection/TemplateStore.h"

namespace OKAVision {
namespace Linemod {

TemplateFileResult TemplateStore::loadTrainedTemplates(const ObjectModel<float>& objectModel,
                                                       const std::filesystem::path& folder,
                                                       const std::string& fileName) {
  TrainedTemplateClass read;
  const TemplateFileResult result = readTemplateFile(folder / fileName, read);
  if (!result.ok()) return result;
  try {
    mCameras[objectModel.mName] = read.mCamera;
    mTemplates[objectModel.mName] = std::move(read.mPyramids);
  } catch (const std::exception& e) {
    TemplateFileResult failed;
    failed.mStatus = TemplateFileStatus::kCorrupt;
    failed.mError = e.what();
    return failed;
  }
  return result;
}

TrainedTemplateClass TemplateStore::templateClass(const std::string& classId,
                                                  uint64 pyramidLevels) const {
  TrainedTemplateClass templates;
  templates.mClassId = classId;
  templates.mPyramidLevels = pyramidLevels;
  const auto camera = mCameras.find(classId);
  if (camera != mCameras.end()) templates.mCamera = camera->second;
  const auto pyramids = mTemplates.find(classId);
  if (pyramids != mTemplates.end()) templates.mPyramids = pyramids->second;
  return templates;
}

void TemplateStore::saveTemplates(cereal::PortableBinaryOutputArchive& archive,
                                  const std::string& classId, uint64 pyramidLevels) const {
  writeTemplateClass(archive, templateClass(classId, pyramidLevels));
}

const TemplatePyramid& TemplateStore::getTemplatePyramid(const std::string& classId,
                                                         int32 templateId) const {
  static const TemplatePyramid kEmpty;
  const auto found = mTemplates.find(classId);
  if (found == mTemplates.end() || templateId < 0 ||
      static_cast<std::size_t>(templateId) >= found->second.size()) {
    return kEmpty;
  }
  return found->second[static_cast<std::size_t>(templateId)];
}

}  // namespace Linemod
}  // namespace OKAVision
