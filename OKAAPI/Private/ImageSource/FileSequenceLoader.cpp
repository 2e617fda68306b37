/*
 * Implements the loader by handing listing and reading to a FileSequenceReader. A new reader
 * replaces the old one only after its load succeeds. Each empty frame becomes a log message,
 * chosen by whether the reader reached its end.
 */
#include "OKAAPI/Private/ImageSource/FileSequenceLoader.h"

#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"

namespace TALVIQ {
namespace TOOLS {

FileSequenceLoader::FileSequenceLoader(std::shared_ptr<const OKAVision::CameraD> cameraModel)
    : ImageSource(std::move(cameraModel)) {}

FileSequenceLoader::~FileSequenceLoader() = default;

bool FileSequenceLoader::initialize(const std::filesystem::path& path, bool loop) {
  // Built apart from mReader so that a failed load leaves any earlier reader in place.
  auto reader = std::make_unique<FileSequenceReader>(path, loop);
  if (!reader->load()) return false;
  mReader = std::move(reader);
  return true;
}

OKAVision::RGBImage FileSequenceLoader::getNextImage() {
  if (!mReader) {
    Logger::instance().log(Messages::kFileSequenceNotInitialized);
    return {};
  }
  FileSequenceReader::Frame frame = mReader->next();
  if (!frame.image.empty()) {
    mLastImage = frame.image;
    return mLastImage;
  }
  if (mReader->endReached()) {
    Logger::instance().log(Messages::kFileSequenceEnd);
  } else {
    Logger::instance().log(Messages::kFileSequenceImageCorrupt, frame.path);
  }
  return {};
}

}  // namespace TOOLS
}  // namespace TALVIQ
