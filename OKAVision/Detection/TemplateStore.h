#pragma once

#include <atomic>
#include <cereal/archives/portable_binary.hpp>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "OKAVision/Detection/Template.h"
#include "OKAVision/Geometry/TemplateCamera.h"
#include "OKAVision/Detection/TemplateFile.h"
#include "OKAVision/Renderer/ObjectModel.h"

namespace OKAVision {
namespace Linemod {

// The trained templates of every template class: per class id the list of template pyramids
// (a pyramid's position is its template id) and the camera they were made for. Filled by
// training or from trained-template files; read by the detector.
//
// Its generation counts the changes of its templates and cameras: every writing method raises it,
// and code that writes mTemplates or mCameras directly calls markChanged() before the next match,
// so that readers that derive tables from the templates know when to make them again.
//
// The writing methods and readTemplates() exclude each other, so one thread may add templates
// through the methods while another reads them through readTemplates(); direct use of the maps
// and getTemplatePyramid() need the caller's exclusion of writers.
class TemplateStore {
 public:
  TemplateStore() = default;
  // Copies the templates, cameras and generation.
  TemplateStore(const TemplateStore& other);
  TemplateStore& operator=(const TemplateStore& other);

  // Reads folder / fileName and, on success only, replaces the camera and the template list of
  // the class named objectModel.mName (whatever class id the file names). The result reports a
  // missing (kMissing) or damaged (kCorrupt) file; the store is unchanged then. Never throws.
  TemplateFileResult loadTrainedTemplates(const ObjectModel<float>& objectModel,
                                          const std::filesystem::path& folder,
                                          const std::string& fileName);

  // Writes the class `classId` (fields after the marker; `pyramidLevels` is the detector's
  // number of levels) to `archive`; a class without templates or camera writes empty ones.
  // Exceptions of the archive's stream reach the caller.
  void saveTemplates(cereal::PortableBinaryOutputArchive& archive, const std::string& classId,
                     uint64 pyramidLevels) const;

  // The class `classId` as a file's contents.
  TrainedTemplateClass templateClass(const std::string& classId, uint64 pyramidLevels) const;

  // The pyramid `templateId` of `classId`; an empty pyramid (shared, process-wide) for an unknown
  // class or an id outside 0 .. count - 1.
  const TemplatePyramid& getTemplatePyramid(const std::string& classId, int32 templateId) const;

  // Appends `pyramid` to the class `classId` (made when new); returns its template id.
  int32 addTemplatePyramid(const std::string& classId, TemplatePyramid pyramid);

  // Sets the camera of the class `classId`.
  void setCamera(const std::string& classId, const TemplateCamera& camera);

  // The camera of `classId`, none for a class without one.
  std::optional<TemplateCamera> camera(const std::string& classId) const;

  // Raises the generation (after direct writes to the maps). Any thread.
  void markChanged();

  // The count of changes so far. Any thread.
  uint64 generation() const { return mGeneration.load(std::memory_order_acquire); }

  // Calls read(mTemplates, generation()) while no writing method runs; returns its result.
  template <class Read>
  auto readTemplates(Read&& read) const {
    std::lock_guard<std::mutex> lock(mWriteMutex);
    return read(static_cast<const decltype(mTemplates)&>(mTemplates), generation());
  }

  std::map<std::string, std::vector<TemplatePyramid>> mTemplates;
  std::unordered_map<std::string, TemplateCamera> mCameras;

 private:
  mutable std::mutex mWriteMutex;  // held by the writing methods and readTemplates()
  std::atomic<uint64> mGeneration{0};
};

}  // namespace Linemod
}  // namespace OKAVision
