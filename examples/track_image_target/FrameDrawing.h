#pragma once

#include <string>
#include <vector>

#include "OKAAPI/Types.h"

// Writing frames with the tracked poses drawn on them, with the library's own debug drawing (which
// the shared library does not export; the example links the static library).
namespace track_image_target {

// One tracked target to draw: its pose as the interface reports it and its box.
struct DrawnTarget {
  TALVIQ::ObjectTrackResult result;
  TALVIQ::TargetInformation information;
};

// Draws, for every target, its axes (x red, y green, z blue, half the box width long) and the
// outline of its box (yellow) on a copy of `frame`, as `calibration` projects them, and writes
// it as a PNG file to `path`. A target whose box is empty gets its axes only (0.05 long). False
// for an empty or inconsistent frame or when the file cannot be written.
bool WriteTrackedFrame(const TALVIQ::Image<3>& frame, const TALVIQ::CameraCalibration& calibration,
                       const std::vector<DrawnTarget>& targets, const std::string& path);

}  // namespace track_image_target
