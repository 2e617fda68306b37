// Feeds arbitrary bytes to the map-target settings reader (TRACK_MAP_TARGET_CONFIG.json).
#include <cstddef>
#include <cstdint>
#include <string>

#include "RIRERI/ObjectTracker/Framework/MapTargetSettings.h"

// The whole input is handed over as the settings text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RIRERI::MapTargetDetectableData target;
  std::string reason;
  // The result and `reason` are discarded; a run fails only by crashing.
  RIRERI::parseMapTargetSettingsJson(std::string(reinterpret_cast<const char*>(data), size),
                                     target, reason);
  return 0;
}
