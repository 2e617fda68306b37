#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"

#include <initializer_list>
#include <system_error>

#include "OKAVision/Common/RegularFile.h"

#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

namespace {

// Probes the files in list order and stops at the first missing one, so later files are not looked
// at; an empty list gives true. Each probe repeats the name check. The list holds pointers, so the
// file-name strings are not copied into it.
bool allFilesExist(const std::filesystem::path& targetDataPath, const std::string& name,
                   std::initializer_list<const std::string*> files) {
  for (const std::string* file : files) {
    if (!checkTargetFileExists(targetDataPath, name, *file)) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path targetFolder(const std::filesystem::path& targetDataPath,
                                   const std::string& name) {
  // The name is joined without any check, e.g. "Box" under /data gives /data/TRACK_Box, so the
  // name must already have passed isSafeTargetName.
  return targetDataPath / (std::string(TargetFiles::kFolderPrefix) + name);
}

bool checkTargetFileExists(const std::filesystem::path& targetDataPath, const std::string& name,
                           const std::string& fileName) {
  if (!isSafeTargetName(name)) return false;
  // The error_code overload of exists does not throw; a file-system error gives false, the same as
  // a missing file.
  std::error_code error;
  return std::filesystem::exists(targetFolder(targetDataPath, name) / fileName, error);
}

TargetReadResult readTargetFile(const std::filesystem::path& file, std::string& bytes) {
  switch (OKAVision::ReadRegularFile(file, TargetFiles::kMaxFileBytes, bytes)) {
    // A missing file and a non-regular one both become kMissingFile, which the manager reports as
    // a missing target; only an oversized file is kCorrupt.
    case OKAVision::FileReadStatus::kOk:
      return TargetReadResult();
    case OKAVision::FileReadStatus::kMissing:
      return TargetReadResult::make(TargetFileStatus::kMissingFile, file, "the file does not exist");
    case OKAVision::FileReadStatus::kNotRegular:
      return TargetReadResult::make(TargetFileStatus::kMissingFile, file, "not a regular file");
    case OKAVision::FileReadStatus::kTooLarge:
      return TargetReadResult::make(TargetFileStatus::kCorrupt, file, "the file is too large");
    case OKAVision::FileReadStatus::kReadError:
      // kReadError, and any status outside the listed cases, falls through to the final return and
      // is reported as kMissingFile.
      break;
  }
  return TargetReadResult::make(TargetFileStatus::kMissingFile, file, "cannot read the file");
}

bool checkImageTargetFiles(const std::filesystem::path& targetDataPath, const std::string& name) {
  using namespace TargetFiles;
  return allFilesExist(
      targetDataPath, name,
      {&kImageCameraFile, &kImagePictureFile, &kImageKeypointFile, &kImageConfigFile});
}

bool checkQRCodeTargetFiles(const std::filesystem::path& targetDataPath, const std::string& name) {
  using namespace TargetFiles;
  return allFilesExist(targetDataPath, name, {&kQRCodePictureFile, &kQRCodeConfigFile});
}

bool checkMapTargetFiles(const std::filesystem::path& targetDataPath, const std::string& name) {
  using namespace TargetFiles;
  return allFilesExist(targetDataPath, name, {&kMapDataFile, &kMapConfigFile});
}

// Only the model and the template are in the list; kCADEdgeModelFile is left out.
bool checkCADTargetFiles(const std::filesystem::path& targetDataPath, const std::string& name) {
  using namespace TargetFiles;
  return allFilesExist(targetDataPath, name, {&kCADModelFile, &kCADTemplateFile});
}

}  // namespace RIRERI
