/*
 * Reads one grey picture from a portable binary stream into a GrayImage, checking channel count,
 * size and byte count against each other and against the bytes left before allocating.
 */
#include "OKAVision/Image/BinaryImage.h"

#include <string>

namespace RIRERI {

bool loadBinaryImage(OKAVision::GrayImage& image, OKAVision::PortableBinaryReader& reader) {
  OKAVision::int32 channels = 0;
  // Row bytes are read only to move past the field; the value is not used.
  OKAVision::int32 rowBytes = 0;
  OKAVision::int32 size[2] = {0, 0};
  OKAVision::uint64 byteCount = 0;
  if (!reader.read(channels) || !reader.read(rowBytes) ||
      !reader.readMatrix(size, 2, "picture size") || !reader.read(byteCount)) {
    return false;
  }
  if (channels != 1) {
    return reader.fail("picture has " + std::to_string(channels) + " channels, expected 1");
  }
  const OKAVision::int32 width = size[0];
  const OKAVision::int32 height = size[1];
  if (width <= 0 || height <= 0) {
    return reader.fail("picture size " + std::to_string(width) + " x " + std::to_string(height) +
                       " is not positive");
  }
  const OKAVision::uint64 expected =
      static_cast<OKAVision::uint64>(width) * static_cast<OKAVision::uint64>(height);
  if (byteCount != expected) {
    return reader.fail("picture byte count " + std::to_string(byteCount) + " differs from " +
                       std::to_string(width) + " x " + std::to_string(height));
  }
  // Checking the remaining bytes before allocating keeps a declared size from reserving memory
  // that the stream cannot fill.
  if (byteCount > reader.remaining()) {
    return reader.fail("picture needs " + std::to_string(byteCount) + " bytes, " +
                       std::to_string(reader.remaining()) + " left");
  }
  // Filling a separate image and assigning it only at the end leaves `image` untouched when a row
  // read fails.
  OKAVision::GrayImage loaded;
  loaded.allocate(width, height);
  for (OKAVision::int32 y = 0; y < height; ++y) {
    if (!reader.readBytes(loaded.row(y), static_cast<std::size_t>(width))) return false;
  }
  image = loaded;
  return true;
}

}  // namespace RIRERI
