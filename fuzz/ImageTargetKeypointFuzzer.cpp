// Feeds arbitrary bytes to the image-target keypoint reader (TRACK_IMG_TARGET_KPT.dat).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "RIRERI/ObjectTracker/Framework/TargetKeypoint.h"

// Each input is read as a binary keypoint stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
  OKAVision::PortableBinaryReader reader(stream);
  std::vector<RIRERI::TargetKeypoint> keypoints;
  // Whatever keypoints are loaded are dropped unchecked; the run only exercises the reader for
  // faults.
  RIRERI::loadTargetKeypoints(reader, keypoints);
  return 0;
}
