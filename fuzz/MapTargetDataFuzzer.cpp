// Feeds arbitrary bytes to the map-target data reader (TRACK_MAP_TARGET_DATA.dat): the marker,
// then the map body with its keyframe images, whose pyramids are rebuilt.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "RIRERI/SLAM/Common/Map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  OKAVision::PortableBinaryReader reader(stream);
  RIRERI::SLAM::Map map(0, std::string());
  if (reader.ok() && map.load(reader)) {
    // A map that loads can be stored again.
    std::ostringstream out(std::ios::binary);
    cereal::PortableBinaryOutputArchive archive(out);
    std::string reason;
    if (!map.save(archive, reason)) __builtin_trap();
  }
  return 0;
}
