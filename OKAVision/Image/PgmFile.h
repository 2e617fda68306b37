#pragma once

#include <istream>
#include <string>

#include "OKAVision/Image/Image.h"

// Binary 8-bit greymaps ("P5") read and written by our own code. The writer produces
//   "P5\n" "<width> <height>\n" "255\n" followed by width * height bytes, rows from the top.
namespace OKAVision {

// Reads a binary greymap from `stream`, which must be positioned at the magic line and be
// seekable (a file or string stream). Accepted: "P5" as the first two characters of the first
// line, comment lines starting with '#' between the magic and the size line, a width with
// automatic base (0x.. hexadecimal, 0.. octal) and a decimal height on the size line, a maximum
// value of 1 to 255 on the next line, then at least width * height sample bytes. Header lines are
// at most 254 characters. The header is checked against the remaining stream length before any
// pixel memory is allocated. Returns an empty image on any failure; never throws.
GrayImage ReadPGM(std::istream& stream);

// ReadPGM of the file at `path`. Empty image when it cannot be read, is no regular file (a FIFO
// or device is never opened for reading) or is larger than ImageCodec::kMaxImageFileBytes.
GrayImage ReadPGM(const std::string& path);

// Writes `image` as a binary greymap to `path` (created or truncated). Region views are written
// row by row. Returns false for an empty image or when the file cannot be opened or written; a
// failed write may leave a partial file.
bool WritePGM(const GrayImage& image, const std::string& path);

}  // namespace OKAVision
