#include "RIRERI/ObjectTracker/Framework/TargetFiles.h"

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <system_error>

#include "RIRERI/ObjectTracker/Framework/TargetName.h"

namespace RIRERI {

namespace {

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
  return targetDataPath / (std::string(TargetFiles::kFolderPrefix) + name);
}

bool readTargetTextFile(const std::filesystem::path& file, std::string& text) {
  try {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return false;
    std::ostringstream buffer;
    buffer << stream.rdbuf();
    if (stream.bad()) return false;
    text = buffer.str();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool checkTargetFileExists(const std::filesystem::path& targetDataPath, const std::string& name,
                           const std::string& fileName) {
  if (!isSafeTargetName(name)) return false;
  std::error_code error;
  return std::filesystem::exists(targetFolder(targetDataPath, name) / fileName, error);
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

bool checkCADTargetFiles(const std::filesystem::path& targetDataPath, const std::string& name) {
  using namespace TargetFiles;
  return allFilesExist(targetDataPath, name, {&kCADModelFile, &kCADTemplateFile});
}

}  // namespace RIRERI
