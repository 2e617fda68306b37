/*
 * Holds, per class id, the trained template pyramids and the camera they were made for, and counts
 * changes in an atomic generation. Each writing method locks mWriteMutex, changes the maps and
 * then calls markChanged. A reader that caches tables can therefore compare generations.
 * loadTrainedTemplates reads the file before it locks and replaces the class only when the read
 * succeeded.
 */
#include "OKAVision/Detection/TemplateStore.h"

namespace OKAVision {
namespace Linemod {

// The generation is carried over, so the copy reports the same change count as its source; the
// copy gets a mutex of its own.
TemplateStore::TemplateStore(const TemplateStore& other)
    : mTemplates(other.mTemplates), mCameras(other.mCameras), mGeneration(other.generation()) {}

// Assignment raises this store's generation instead of copying the source's, so readers of this
// store see that its contents changed.
TemplateStore& TemplateStore::operator=(const TemplateStore& other) {
  if (this == &other) return *this;
  std::lock_guard<std::mutex> lock(mWriteMutex);
  mTemplates = other.mTemplates;
  mCameras = other.mCameras;
  markChanged();
  return *this;
}

int32 TemplateStore::addTemplatePyramid(const std::string& classId, TemplatePyramid pyramid) {
  std::lock_guard<std::mutex> lock(mWriteMutex);
  std::vector<TemplatePyramid>& list = mTemplates[classId];
  list.push_back(std::move(pyramid));
  markChanged();
  // The id is the new last index, so the first pyramid of a class gets 0.
  return static_cast<int32>(list.size() - 1);
}

void TemplateStore::setCamera(const std::string& classId, const TemplateCamera& camera) {
  std::lock_guard<std::mutex> lock(mWriteMutex);
  mCameras[classId] = camera;
  markChanged();
}

std::optional<TemplateCamera> TemplateStore::camera(const std::string& classId) const {
  std::lock_guard<std::mutex> lock(mWriteMutex);
  const auto found = mCameras.find(classId);
  if (found == mCameras.end()) return std::nullopt;
  return found->second;
}

// acq_rel pairs with the acquire load in generation().
void TemplateStore::markChanged() { mGeneration.fetch_add(1, std::memory_order_acq_rel); }

TemplateFileResult TemplateStore::loadTrainedTemplates(const ObjectModel<float>& objectModel,
                                                       const std::filesystem::path& folder,
                                                       const std::string& fileName) {
  TrainedTemplateClass read;
  const TemplateFileResult result = readTemplateFile(folder / fileName, read);
  if (!result.ok()) return result;
  try {
    // The class is stored under objectModel.mName, not under the id read from the file. An
    // exception while replacing the entries is reported as kCorrupt.
    std::lock_guard<std::mutex> lock(mWriteMutex);
    mCameras[objectModel.mName] = read.mCamera;
    mTemplates[objectModel.mName] = std::move(read.mPyramids);
    markChanged();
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
  // A class with no camera keeps the default TemplateCamera, and a class with no templates keeps
  // an empty list.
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
  // The function-local static gives out-of-range ids a reference that stays valid after return.
  // Negative ids are rejected before the unsigned cast so they cannot wrap to a large index.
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
