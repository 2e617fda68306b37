// Feeds arbitrary bytes to the picture reader (TRACK_IMG_TARGET_IMG.dat, map-target keyframes).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "OKAVision/Image/BinaryImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  OKAVision::PortableBinaryReader reader(stream);
  OKAVision::GrayImage image;
  RIRERI::loadBinaryImage(image, reader);
  return 0;
}
