#pragma once

#include <cereal/archives/portable_binary.hpp>
#include <filesystem>
#include <map>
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
// Not thread-safe: filled on one thread, then read by any number of threads while nobody writes.
class TemplateStore {
 public:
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

  std::map<std::string, std::vector<TemplatePyramid>> mTemplates;
  std::unordered_map<std::string, TemplateCamera> mCameras;
};

}  // namespace Linemod
}  // namespace OKAVision
