#pragma once

#include "OKAAPI/Private/Capture/DeviceControls.h"
#include "OKAAPI/Private/Capture/V4L2/V4L2Device.h"

namespace TALVIQ {
namespace Capture {

// The controls of an open V4L2 camera: each capture property maps to a V4L2 control (pan,
// exposure, focus and zoom absolute, white-balance temperature, gain, brightness, contrast,
// saturation, gamma, hue, sharpness, backlight compensation, power-line frequency) and, where
// one exists, to its automatic-mode control. Exposure values are given in the layer's unit, the
// base-2 logarithm of the exposure time in seconds, and converted to V4L2's 100 us steps.
// Used from the context's thread only; the device must outlive the controls.
class V4L2Controls : public DeviceControls {
 public:
  explicit V4L2Controls(const V4L2Device& device) : mDevice(device) {}

  bool getRange(CaptureProperty property, PropertyRange& range) override;
  bool getValue(CaptureProperty property, int32& value) override;
  bool getAuto(CaptureProperty property, bool& automatic) override;
  bool setValue(CaptureProperty property, int32 value) override;
  bool setAuto(CaptureProperty property, bool automatic) override;

 private:
  bool read(OKAVision::uint32 id, int32& value) const;
  bool write(OKAVision::uint32 id, int32 value) const;

  const V4L2Device& mDevice;
};

// Exposure conversions between log2 seconds and V4L2's 100 us steps.
int32 ExposureStepsFromLog2Seconds(int32 log2Seconds);
int32 ExposureLog2SecondsFromSteps(int32 steps);

}  // namespace Capture
}  // namespace TALVIQ
