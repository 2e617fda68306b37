/*
 * Loads and saves images by file name. Reads decode through the codec and copy the rows into a new
 * contiguous Image, flipping them if asked; saves pick a format from the path ending and either
 * pass grey PGM to WritePGM or pack the rows (flipped if asked) for the codec's encoders. Calls
 * given an explicit flip store it in the shared atomic flag but work from their own argument, so a
 * concurrent change cannot reach them midway.
 */
#include "OKAVision/Image/ImageFile.h"

#include <atomic>
#include <cstring>
#include <type_traits>

#include "OKAVision/Common/Profiler.h"
#include "OKAVision/Image/ImageCodec.h"

namespace OKAVision {

namespace {

// Read by ReadImageFile without a flip argument; stored by the setter, ReadImageFile with a flip
// and LoadImage.
std::atomic<bool> gFlipOnLoad{false};
// Stored by its setter and by each save that passes the empty-image check.
std::atomic<bool> gFlipOnWrite{false};

enum class FileFormat { kUnknown, kPng, kBmp, kJpeg, kPgm };

// The format named by the last four characters of `path`; only the listed spellings count.
FileFormat FormatOfPath(const std::string& path) {
  // Also guards the substr below: a path of three characters or fewer has no four-character
  // ending.
  if (path.size() < 4) return FileFormat::kUnknown;
  const std::string ending = path.substr(path.size() - 4);
  if (ending == ".png" || ending == ".PNG") return FileFormat::kPng;
  if (ending == ".bmp" || ending == ".BMP") return FileFormat::kBmp;
  if (ending == ".jpg" || ending == ".JPG") return FileFormat::kJpeg;
  if (ending == ".pgm" || ending == ".PGM") return FileFormat::kPgm;
  return FileFormat::kUnknown;
}

// The image's rows back to back (top row first, or bottom row first when flipped). Shares the
// pixels when they are already in that order, else copies them.
template <typename P>
Image<P> RowsForEncoding(const Image<P>& image, bool flip) {
  // Returns a copy of the handle, sharing the pixels; a region view whose stride exceeds its width
  // is copied into packed rows instead.
  if (!flip && image.stride() == image.width()) return image;
  Image<P> rows;
  rows.allocate(image.width(), image.height());
  const std::size_t rowSize = static_cast<std::size_t>(image.width()) * sizeof(P);
  for (int32 y = 0; y < image.height(); ++y) {
    // When flipped with height 480, output row 0 takes source row 479 and row 479 takes row 0.
    const int32 source = flip ? image.height() - 1 - y : y;
    std::memcpy(rows.row(y), image.row(source), rowSize);
  }
  return rows;
}

template <typename P>
bool EncodeWithCodec(const Image<P>& image, const std::string& path, FileFormat format, bool flip,
                     int32 quality) {
  const Image<P> rows = RowsForEncoding(image, flip);
  const auto* pixels = reinterpret_cast<const uint8*>(rows.data());
  const int32 channels = P::kChannels;
  switch (format) {
    case FileFormat::kPng:
      // Rows are packed by RowsForEncoding, so the row step is width times pixel size, e.g. 300
      // bytes for a 100-wide RGB image.
      return ImageCodec::EncodePng(path, rows.width(), rows.height(), channels, pixels,
                                   rows.width() * static_cast<int32>(sizeof(P)));
    case FileFormat::kBmp:
      return ImageCodec::EncodeBmp(path, rows.width(), rows.height(), channels, pixels);
    case FileFormat::kJpeg:
      return ImageCodec::EncodeJpeg(path, rows.width(), rows.height(), channels, pixels, quality);
    default:
      return false;
  }
}

// Saves with the flip given here rather than re-reading the shared setting, so a concurrent
// change of the setting cannot mix into this call.
template <typename P>
bool SaveWithFormat(const Image<P>& image, const std::string& path, bool flip, int32 quality) {
  OKA_PROFILE_BLOCK("OKAVision::SaveImage");
  if (image.empty() || image.data() == nullptr) return false;
  // Stored before the format check, so an unknown ending still updates the shared write flip.
  gFlipOnWrite.store(flip);
  const FileFormat format = FormatOfPath(path);
  if (format == FileFormat::kUnknown) return false;
  // PGM bypasses the codec and ignores the flip; an RGB image with a PGM ending returns false
  // without writing anything.
  if (format == FileFormat::kPgm) {
    if constexpr (std::is_same<P, PixelGray8>::value) {
      return WritePGM(image, path);
    } else {
      return false;
    }
  }
  return EncodeWithCodec(image, path, format, flip, quality);
}

template <typename P>
Image<P> DecodeToImage(const std::string& name, bool flip) {
  OKA_PROFILE_BLOCK("OKAVision::ReadImageFile");
  ImageCodec::DecodedPixels decoded = ImageCodec::DecodeFile(name, P::kChannels);
  if (!decoded.pixels) return Image<P>();
  Image<P> image;
  image.allocate(decoded.width, decoded.height);
  if (image.empty()) return Image<P>();
  const std::size_t rowSize = static_cast<std::size_t>(decoded.width) * sizeof(P);
  for (int32 y = 0; y < decoded.height; ++y) {
    // Source offsets assume the codec returned exactly P::kChannels bytes per pixel, the count
    // requested from DecodeFile.
    const int32 source = flip ? decoded.height - 1 - y : y;
    std::memcpy(image.row(y), decoded.pixels.get() + rowSize * static_cast<std::size_t>(source),
                rowSize);
  }
  return image;
}

}  // namespace

void SetFlipVerticallyOnLoad(bool flip) { gFlipOnLoad.store(flip); }
bool FlipVerticallyOnLoad() { return gFlipOnLoad.load(); }
void SetFlipVerticallyOnWrite(bool flip) { gFlipOnWrite.store(flip); }
bool FlipVerticallyOnWrite() { return gFlipOnWrite.load(); }

template <typename P>
Image<P> ReadImageFile(const std::string& name) {
  // The flag is read once, so a concurrent change affects only later calls.
  return DecodeToImage<P>(name, gFlipOnLoad.load());
}

template <typename P>
Image<P> ReadImageFile(const std::string& name, bool flipVertically) {
  gFlipOnLoad.store(flipVertically);
  return DecodeToImage<P>(name, flipVertically);
}

template GrayImage ReadImageFile<PixelGray8>(const std::string& name);
template RGBImage ReadImageFile<PixelRGB8>(const std::string& name);
template GrayImage ReadImageFile<PixelGray8>(const std::string& name, bool flipVertically);
template RGBImage ReadImageFile<PixelRGB8>(const std::string& name, bool flipVertically);

GrayImage LoadImage(const std::string& path, bool flipVertically) {
  if (path.size() < 4) return GrayImage();
  // Case-sensitive: ".PGM" falls through to the codec, which also reads PGM.
  if (path.compare(path.size() - 4, 4, ".pgm") == 0) return ReadPGM(path);
  gFlipOnLoad.store(flipVertically);
  return DecodeToImage<PixelGray8>(path, flipVertically);
}

bool SaveImage(const GrayImage& image, const std::string& path, bool flipVertically,
               int32 jpegQuality) {
  return SaveWithFormat(image, path, flipVertically, jpegQuality);
}

bool SaveImage(const RGBImage& image, const std::string& path, bool flipVertically,
               int32 jpegQuality) {
  return SaveWithFormat(image, path, flipVertically, jpegQuality);
}

}  // namespace OKAVision
