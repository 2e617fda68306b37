#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

// Sweeps of the QR-code detector over photo-like renders (QRCodePhotoKit.h): how often a
// registered code is recognised with accurate corners, and whether anything else ever is.
namespace okaapi_test {

struct QRCodeSweepSettings {
  int frames = 100;
  int firstFrame = 0;               // frames firstFrame .. firstFrame + frames - 1 of the run drawn from that random seed
  int width = 640;
  int height = 480;
  double focalLength = 600.0;       // of the rendering camera
  double maxFocalError = 0.3;       // the detector's focal length is off by up to this fraction
  double minPixelsPerModule = 3.0;
  double maxTiltDegrees = 60.0;
  double maxCornerError = 2.0;      // pixels
  std::uint32_t seed = 1;
  std::filesystem::path dumpFolder; // failing frames are written here as PNG when set
  // Recognition sweep only: when above 0, each frame shows its registered code with this many
  // data modules flipped (a near miss under the same conditions), so any recognition is false.
  int flippedModules = 0;
};

struct QRCodeRecognitionStats {
  int frames = 0;
  int recognised = 0;    // the registered code was found
  int accurate = 0;      // ... with every corner within maxCornerError
  int bentFrames = 0;
  int bentAccurate = 0;
  // Per band of 15 degrees of tilt (the last band takes any tilt beyond 45 degrees).
  static constexpr int kTiltBands = 4;
  std::array<int, kTiltBands> bandFrames{};
  std::array<int, kTiltBands> bandAccurate{};
  double worstCornerError = 0.0;  // over the recognised frames
  std::string failures;  // one line per failing frame
};

// Frames holding one registered code each (random codes, so that every frame sees a new
// pattern), under random photo conditions.
QRCodeRecognitionStats RunQRCodeRecognitionSweep(const QRCodeSweepSettings& settings);

struct QRCodeFalseRecognitionStats {
  int frames = 0;
  int falseRecognitions = 0;
  int nearMissFrames = 0;     // codes differing from a registered one in 10 to 40 modules
  int otherCodeFrames = 0;    // unrelated random codes
  int backgroundFrames = 0;   // clutter and dense noise without a code
  std::string failures;
};

// Four registered codes; frames of near-miss codes, other codes and backgrounds, under the same
// photo conditions. Any recognition is false.
QRCodeFalseRecognitionStats RunQRCodeFalseRecognitionSweep(const QRCodeSweepSettings& settings);

}  // namespace okaapi_test
