#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "OKAVision/Common/Types.h"
#include "OKAVision/Image/Image.h"

namespace TALVIQ {

// Reads the image files of one folder (not its subfolders) in byte-wise path order: the files
// whose whole path ends in .jpg, .JPG, .jpeg, .JPEG, .png, .PNG, .bmp, .BMP, .pgm or .PGM.
// Other files ("calibration.json", "data.csv") are ignored. Used from one thread.
class FileSequenceReader {
 public:
  // The pattern that selects the image files of a folder.
  static const char* const kImagePattern;

  FileSequenceReader(std::filesystem::path folder, bool loop);

  // Empties the list, rewinds, and lists the folder; true when at least one image file was found.
  bool load();

  // Appends the folder's image files, sorted, to the list; false when the folder cannot be
  // listed (missing, not a folder, a file-system error), the list then staying empty.
  bool listImages();

  struct Frame {
    OKAVision::RGBImage image;   // empty when the file could not be decoded or at the end
    std::filesystem::path path;  // the file read; empty at the end
  };

  // Reads the next file as an RGB image, without vertical flip, and advances to the following one
  // whether or not the read succeeded. At the end of the list: with loop, starts again at the
  // first file; without, sets endReached() and returns an empty frame. An empty list always
  // gives an empty frame and sets endReached().
  Frame next();

  bool endReached() const { return mEndReached; }
  const std::vector<std::filesystem::path>& images() const { return mImages; }
  OKAVision::uint32 position() const { return mPosition; }

 private:
  std::filesystem::path mFolder;
  bool mLoop = false;
  std::vector<std::filesystem::path> mImages;
  OKAVision::uint32 mPosition = 0;
  bool mEndReached = false;
};

}  // namespace TALVIQ
