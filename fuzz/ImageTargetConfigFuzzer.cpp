// Feeds arbitrary bytes to the image-target configuration reader (TRACK_IMG_TARGET_CONFIG.json).
#include <cstddef>
#include <cstdint>
#include <string>

#include "RIRERI/ObjectTracker/Framework/ImageTargetConfig.h"

// The whole input is handed over as the configuration text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RIRERI::ImageTargetDetectableData target;
  std::string reason;
  // The result and `reason` are discarded; a run fails only by crashing.
  RIRERI::readImageTargetConfig(target, std::string(reinterpret_cast<const char*>(data), size),
                                reason);
  return 0;
}
