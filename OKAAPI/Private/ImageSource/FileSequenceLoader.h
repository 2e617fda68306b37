#pragma once

#include <filesystem>
#include <memory>

#include "OKAAPI/Private/ImageSource/FileSequenceReader.h"
#include "OKAAPI/Private/ImageSource/ImageSource.h"

namespace TALVIQ {
namespace TOOLS {

// An image source over a folder of image files (typically a recorded sequence's resolution
// folder), read in name order, optionally looping. States: not initialised (no reader), reading,
// and at the end (every further request logs 42104) unless looping. Host thread only.
class FileSequenceLoader : public ImageSource {
 public:
  explicit FileSequenceLoader(std::shared_ptr<const OKAVision::CameraD> cameraModel);
  ~FileSequenceLoader() override;

  // Lists the image files of `path`; true when at least one was found, the new list then
  // replacing any earlier one. On false the loader keeps its earlier state (no reader when it
  // had none). Logs nothing; the caller reports.
  bool initialize(const std::filesystem::path& path, bool loop);

  // The next image file's pixels. Without a reader logs 42103; at the end without loop logs
  // 42104; for a file that cannot be decoded logs 42105 with its path (the next request goes on
  // with the following file). In those cases the result is an empty image.
  OKAVision::RGBImage getNextImage() override;

 private:
  std::unique_ptr<FileSequenceReader> mReader;
  OKAVision::RGBImage mLastImage;
};

}  // namespace TOOLS
}  // namespace TALVIQ
