#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"

namespace okaapi_test {

// Noise seed of the frame tracked after a view's frame detected with noise seed `detectedSeed`:
// one of its own, so that the detected frames stay those of a run without tracking.
constexpr std::uint32_t TrackedFrameSeed(std::uint32_t detectedSeed) {
  return detectedSeed ^ 0x80000000u;
}

// Hands the detections stored in `state` to a fresh tracker node configured by `config` and
// tracks `next` (pushed as the following camera frame) from them, as the interface does on the
// frame after a detection. Returns the pose of target `name` when the node reports it tracked;
// the node's results are cleared from `state` again, so that the state can go on detecting.
std::optional<OKAVision::SE3<double>> TrackFrameAfterDetection(
    RIRERI::TargetFrameState& state, const TALVIQ::FrameworkConfig& config,
    const OKAVision::GrayImage& next, const std::string& name);

}  // namespace okaapi_test
