/*
 * Implements the reader's list and cursor. load() clears and rewinds, then lists the folder with
 * the library's pattern listing. next() walks the list, wrapping to the start when looping and
 * otherwise marking the end.
 */
#include "OKAAPI/Private/ImageSource/FileSequenceReader.h"

#include <system_error>

#include "OKAVision/Common/DirectoryListing.h"
#include "OKAVision/Image/ImageFile.h"

namespace TALVIQ {

const char* const FileSequenceReader::kImagePattern =
    R"(.+\.(?:jpg|JPG|jpeg|JPEG|png|PNG|bmp|BMP|pgm|PGM)$)";

FileSequenceReader::FileSequenceReader(std::filesystem::path folder, bool loop)
    : mFolder(std::move(folder)), mLoop(loop) {}

bool FileSequenceReader::load() {
  mImages.clear();
  mPosition = 0;
  mEndReached = false;
  listImages();
  return !mImages.empty();
}

bool FileSequenceReader::listImages() {
  std::error_code error;
  // The error code is checked as well as the result, because this overload reports failure through
  // error instead of throwing.
  if (!std::filesystem::is_directory(mFolder, error) || error) return false;
  std::vector<std::filesystem::path> files =
      OKAVision::ListFilesMatching(mFolder, kImagePattern, true);
  mImages.insert(mImages.end(), files.begin(), files.end());
  return true;
}

FileSequenceReader::Frame FileSequenceReader::next() {
  if (mImages.empty()) {
    mEndReached = true;
    return {};
  }
  if (mPosition >= mImages.size()) {
    if (!mLoop) {
      mEndReached = true;
      return {};
    }
    mPosition = 0;
  }
  Frame frame;
  frame.path = mImages[mPosition];
  OKAVision::SetFlipVerticallyOnLoad(false);
  frame.image = OKAVision::ReadImageFile<OKAVision::PixelRGB8>(frame.path.string());
  // Advanced even when the decode failed, so the next call moves on to the following file instead
  // of retrying the bad one.
  ++mPosition;
  return frame;
}

}  // namespace TALVIQ
