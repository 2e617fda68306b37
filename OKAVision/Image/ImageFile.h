#pragma once

#include <string>

#include "OKAVision/Image/Image.h"
#include "OKAVision/Image/PgmFile.h"

// Reading and writing image files. PNG, BMP, JPEG and the other formats of the stb codec are
// decoded and encoded through ImageCodec; binary PGM through our own reader and writer
// (PgmFile.h). Every function reports failure through its result only: it writes no message and
// throws nothing.
//
// Two process-wide settings flip images vertically: one applied when a file is decoded by the
// codec, one when a file is encoded by it. Each is an atomic flag; a call uses the value in force
// when it starts. They do not apply to our own PGM reader and writer.
namespace OKAVision {

void SetFlipVerticallyOnLoad(bool flip);
bool FlipVerticallyOnLoad();
void SetFlipVerticallyOnWrite(bool flip);
bool FlipVerticallyOnWrite();

// Decodes the file at `name` with the codec, converted to the channel count of P (PixelGray8:
// the codec's grey conversion; PixelRGB8: RGB), flipped when the load flip is set. Returns a new
// contiguous image, or an empty image when the file cannot be decoded. Instantiated for
// PixelGray8 and PixelRGB8.
template <typename P>
Image<P> ReadImageFile(const std::string& name);
// As above, but first sets the load flip to `flipVertically` (as LoadImage does) and decodes with
// that value, whatever another thread sets meanwhile.
template <typename P>
Image<P> ReadImageFile(const std::string& name, bool flipVertically);

// Loads a grey image: a name ending in ".pgm" (lower case) is read by ReadPGM and `flipVertically`
// is ignored; any other name sets the load flip to `flipVertically` and is decoded by the codec.
// Returns an empty image on failure, including for a path shorter than four characters.
GrayImage LoadImage(const std::string& path, bool flipVertically);

// Writes `image` to `path` in the format chosen by the path's last four characters: ".png"/".PNG",
// ".bmp"/".BMP", ".jpg"/".JPG" (with `jpegQuality`, 1..100), and for grey images ".pgm"/".PGM"
// (WritePGM). Sets the write flip to `flipVertically` first; the flip applies to the codec's
// formats. Region views are written with their own pixels. Returns true when the file was
// written; false for an empty image, a path shorter than four characters or any other ending
// (nothing is written then), or a failed write (which may leave a partial file).
bool SaveImage(const GrayImage& image, const std::string& path, bool flipVertically,
               int32 jpegQuality);
bool SaveImage(const RGBImage& image, const std::string& path, bool flipVertically,
               int32 jpegQuality);

}  // namespace OKAVision
