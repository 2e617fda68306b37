#pragma once

#include "OKAVision/Common/Types.h"

namespace TALVIQ {
namespace Capture {

using OKAVision::int32;

// Capture property ids of the flat property operations.
enum CaptureProperty : int32 {
  kPropertyPan = 0,
  kPropertyExposure = 1,
  kPropertyFocus = 2,
  kPropertyZoom = 3,
  kPropertyWhiteBalance = 4,
  kPropertyGain = 5,
  kPropertyBrightness = 6,
  kPropertyContrast = 7,
  kPropertySaturation = 8,
  kPropertyGamma = 9,
  kPropertyHue = 10,
  kPropertySharpness = 11,
  kPropertyBacklightCompensation = 12,
  kPropertyPowerLineFrequency = 13,
};

constexpr int32 kCapturePropertyCount = 14;

// The two control groups of a camera: camera controls (pan, exposure, focus, zoom) and
// video-processing controls (every other property). A stream without camera controls refuses
// every property; one without video-processing controls refuses only that group's properties.
enum class PropertyGroup { CameraControl, VideoProcessing };

// True for ids 0 to 13.
constexpr bool IsCaptureProperty(int32 id) { return id >= 0 && id < kCapturePropertyCount; }

// Precondition: IsCaptureProperty(id).
constexpr PropertyGroup GroupOf(int32 id) {
  return id <= kPropertyZoom ? PropertyGroup::CameraControl : PropertyGroup::VideoProcessing;
}

// True for the properties with an automatic mode: exposure, focus, zoom, white balance, gain.
constexpr bool HasAutomaticMode(int32 id) { return id >= kPropertyExposure && id <= kPropertyGain; }

}  // namespace Capture
}  // namespace TALVIQ
