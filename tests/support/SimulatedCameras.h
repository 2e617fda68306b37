#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "OKAAPI/Private/Capture/Simulated/SimulatedDevice.h"

// Simulated cameras and frames for tests of the capture layer and the USB camera source.
namespace okaapi_test {

using TALVIQ::Capture::uint32;
using TALVIQ::Capture::uint8;

// The pixel format of the simulated cameras made here.
constexpr uint32 kSimulatedFourcc = TALVIQ::Capture::MakeFourcc('R', 'G', 'B', ' ');

// A camera offering each size in kSimulatedFourcc at 30 fps, with camera and video-processing
// controls (every property supported, range 0..255) and no frames.
TALVIQ::Capture::SimulatedDevice MakeSimulatedCamera(
    const std::string& name, const std::vector<std::pair<uint32, uint32>>& sizes);

// The RGB value of pixel (x, y) of test frame `index`.
std::array<uint8, 3> TestPixel(uint32 index, uint32 x, uint32 y);

// Test frame `index` as the bottom-up BGR sample a capture graph delivers.
std::vector<uint8> MakeBottomUpBgrSample(uint32 index, uint32 width, uint32 height);

// Delivers MakeBottomUpBgrSample(index, width, height) for every index.
TALVIQ::Capture::SampleGenerator TestPatternSamples();

}  // namespace okaapi_test
