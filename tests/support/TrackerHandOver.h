#pragma once

#include <optional>
#include <string>

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAVision/Geometry/SE3.h"
#include "OKAVision/Image/Image.h"
#include "RIRERI/ObjectTracker/Framework/TargetFrameState.h"

namespace okaapi_test {

// Hands the detections stored in `state` to a fresh tracker node configured by `config` and
// tracks `next` (pushed as the following camera frame) from them, as the interface does on the
// frame after a detection. Returns the pose of target `name` when the node reports it tracked;
// the node's results are cleared from `state` again, so that the state can go on detecting.
std::optional<OKAVision::SE3<double>> TrackFrameAfterDetection(
    RIRERI::TargetFrameState& state, const TALVIQ::FrameworkConfig& config,
    const OKAVision::GrayImage& next, const std::string& name);

}  // namespace okaapi_test
