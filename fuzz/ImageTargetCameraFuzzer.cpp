// Feeds arbitrary bytes to the image-target camera reader (TRACK_IMG_TARGET_CAM.cam).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "RIRERI/ObjectTracker/Framework/ImageTargetReader.h"

// Any bytes go through the portable binary reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  OKAVision::PortableBinaryReader reader(stream);
  OKAVision::CameraD camera;
  // The result is discarded, so only crashes or sanitizer findings fail a run.
  RIRERI::loadTargetCamera(reader, camera);
  return 0;
}
