#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "OKAAPI/TrackingFramework.h"
#include "OKAVision/Geometry/Camera.h"
#include "support/TargetPlaneGeometry.h"
#include "support/TexturedScene.h"

namespace okaapi_test {

// A postcard (10.5 cm wide, a photograph-like picture) lying on a plain table, filmed by a
// hand-held webcam (640 x 480, f = 640 with barrel distortion) from 20-25 cm: the hand sways
// the camera by a few centimetres and turns it by a few degrees, with a millimetre's tremor on
// top; webcam noise, motion blur and JPEG (TypicalCameraEffects). Each seed makes its own card,
// path and noise.
struct HandHeldCard {
  static constexpr double kCardWidth = 0.105;  // metres
  static constexpr char kName[] = "card";

  std::vector<TALVIQ::Image<3>> frames;  // as a host hands them to the interface
  std::vector<SE3d> truth;               // T_camera_card of each frame
  TargetPlaneGeometry geometry;          // where the picture lies on the card

  // The webcam's lens and its calibration as the interface takes it.
  static OKAVision::CameraD Lens();
  static TALVIQ::CameraCalibration Calibration();

  // The camera path of `seed`, `frameCount` T_camera_card poses.
  static std::vector<SE3d> Path(std::uint32_t seed, int frameCount);

  // Writes the card of `seed` as image target kName into `targetDataPath` and renders
  // `frameCount` frames of its path. Empty frames (and `error` set) when the target cannot be
  // written.
  static HandHeldCard Film(std::uint32_t seed, int frameCount,
                           const std::filesystem::path& targetDataPath,
                           std::string* error = nullptr);
};

}  // namespace okaapi_test
