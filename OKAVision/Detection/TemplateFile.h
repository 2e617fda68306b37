#pragma once

#include <cereal/archives/portable_binary.hpp>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

#include "OKAVision/Detection/Template.h"
#include "OKAVision/Geometry/TemplateCamera.h"

namespace OKAVision {
namespace Linemod {

// The contents of a trained-template file: one template class.
struct TrainedTemplateClass {
  std::string mClassId;
  uint64 mPyramidLevels = 2;  // levels of the detector settings that made the file
  TemplateCamera mCamera;
  std::vector<TemplatePyramid> mPyramids;
};

enum class TemplateFileStatus {
  kOk,
  kMissing,      // no regular file at the path
  kCorrupt,      // the file cannot be opened, ends early or breaks a limit of the format
  kWriteFailed,  // the folder or the file could not be created or written
};

struct TemplateFileResult {
  TemplateFileStatus mStatus = TemplateFileStatus::kOk;
  std::string mError;  // what was wrong, for diagnostics

  bool ok() const { return mStatus == TemplateFileStatus::kOk; }
};

// Reads a trained-template file (cereal portable binary archive, either byte order): the marker,
// the class id (uint64 length, characters), the pyramid levels (uint64), the camera's resolution,
// focal length and principal point (2 x 1 matrices of int32, float, float), the pyramid count and
// per pyramid its template count and templates: mSize and mOffset (2 x 1 int32), pyramidLevel
// (int32), rotation (4 x 1 float, x y z w), translation (3 x 1 float), the feature count and the
// features (int32 x, int32 y, uint8 label, 9 bytes each).
//
// `out` is replaced only on success (derived camera members recomputed). kMissing when the path
// names no regular file; kCorrupt for a short file, a count larger than the remaining bytes can
// hold or a matrix whose size differs from its field. Trailing bytes are ignored. Never throws.
TemplateFileResult readTemplateFile(const std::filesystem::path& path, TrainedTemplateClass& out);
TemplateFileResult readTemplateFile(std::istream& stream, TrainedTemplateClass& out);

// Writes fields after the marker (class id to the last template) to `archive`. Exceptions of the
// archive's stream (if it throws) reach the caller.
void writeTemplateClass(cereal::PortableBinaryOutputArchive& archive,
                        const TrainedTemplateClass& templates);

// Writes the whole file in this machine's byte order, creating missing folders and replacing an
// existing file. kWriteFailed (with the reason) when a folder cannot be created or the file
// cannot be opened or fully written. Never throws.
TemplateFileResult writeTemplateFile(const std::filesystem::path& path,
                                     const TrainedTemplateClass& templates);

}  // namespace Linemod
}  // namespace OKAVision
