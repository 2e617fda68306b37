/*
 * Builds simulated capture devices and a deterministic test pattern. TestPixel defines each
 * frame's expected RGB. MakeBottomUpBgrSample lays it out flipped and in BGR order, as a capture
 * graph delivers it. TestPatternSamples wraps that as a SampleGenerator, so tests can compare
 * captured frames with TestPixel.
 */
#include "support/SimulatedCameras.h"

namespace okaapi_test {

using namespace TALVIQ::Capture;

SimulatedDevice MakeSimulatedCamera(const std::string& name,
                                    const std::vector<std::pair<uint32, uint32>>& sizes) {
  SimulatedDevice device;
  device.name = name;
  // The path is "/sim/" followed by the name.
  device.path = "/sim/" + name;
  for (const auto& size : sizes) {
    device.formats.push_back(CaptureFormat{size.first, size.second, kSimulatedFourcc, 30, 24});
  }
  return device;
}

std::array<uint8, 3> TestPixel(uint32 index, uint32 x, uint32 y) {
  // The uint8 casts wrap modulo 256: x 40 with index 0 gives 280, stored as 24. The index shifts
  // every channel, so consecutive frames differ.
  return {static_cast<uint8>(x * 7 + index), static_cast<uint8>(y * 13 + index * 3),
          static_cast<uint8>((x + 2 * y) ^ index)};
}

std::vector<uint8> MakeBottomUpBgrSample(uint32 index, uint32 width, uint32 height) {
  std::vector<uint8> sample(static_cast<std::size_t>(width) * height * 3);
  for (uint32 y = 0; y < height; ++y) {
    // Row y of the image is row height - 1 - y of the sample.
    uint8* row = sample.data() + static_cast<std::size_t>(height - 1 - y) * width * 3;
    for (uint32 x = 0; x < width; ++x) {
      const std::array<uint8, 3> rgb = TestPixel(index, x, y);
      // Channels are written reversed, BGR from RGB.
      row[x * 3 + 0] = rgb[2];
      row[x * 3 + 1] = rgb[1];
      row[x * 3 + 2] = rgb[0];
    }
  }
  return sample;
}

SampleGenerator TestPatternSamples() {
  return [](uint32 index, uint32 width, uint32 height) {
    return MakeBottomUpBgrSample(index, width, height);
  };
}

}  // namespace okaapi_test
