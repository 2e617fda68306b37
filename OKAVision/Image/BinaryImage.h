#pragma once

#include "OKAVision/Common/PortableBinaryReader.h"
#include "OKAVision/Image/Image.h"

namespace RIRERI {

// Reads one grey picture after the reader's marker: int32 channels (must be 1), int32 row bytes
// (ignored; the image gets width x channels), the size as a 2 x 1 int32 matrix (width, height,
// both positive), a uint64 byte count that must equal width x height and is checked against the
// bytes that remain, then the pixels row by row, top row first.
// On success `image` gets fresh storage of exactly the file's pixels (stride = width); on failure
// it is left unchanged and the reader holds the reason. Also the reader of map-target keyframes.
bool loadBinaryImage(OKAVision::GrayImage& image, OKAVision::PortableBinaryReader& reader);

}  // namespace RIRERI
