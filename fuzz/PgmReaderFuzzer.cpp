// Feeds arbitrary bytes to the binary greymap reader: it must return an image or an empty one,
// never crash, read out of bounds or allocate more than the input can fill.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "OKAVision/Image/PgmFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size),
                            std::ios::binary);
  const OKAVision::GrayImage image = OKAVision::ReadPGM(stream);
  if (!image.empty() &&
      static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) > size) {
    __builtin_trap();  // more pixels than input bytes
  }
  return 0;
}
