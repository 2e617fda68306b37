/*
 * Reads and writes camera properties through V4L2 controls. Each property finds its control ids in
 * kControls through MappingOf. read and write wrap single-control ioctls on the shared device, and
 * getRange queries the control's limits. Exposure alone goes through ExposureStepsFromLog2Seconds
 * and ExposureLog2SecondsFromSteps, so callers see log2 seconds while the device sees 100 us
 * steps.
 */
#include "OKAAPI/Private/Capture/V4L2/V4L2Controls.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>

namespace TALVIQ {
namespace Capture {

using OKAVision::uint32;

namespace {

struct ControlMapping {
  uint32 value;       // the control holding the property's value
  uint32 automatic;   // its automatic-mode control, 0 when there is none
  int32 automaticOn;  // values of the automatic-mode control
  int32 automaticOff;
};

// Indexed by capture property id.
constexpr ControlMapping kControls[kCapturePropertyCount] = {
    {V4L2_CID_PAN_ABSOLUTE, 0, 0, 0},
    {V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY,
     V4L2_EXPOSURE_MANUAL},
    {V4L2_CID_FOCUS_ABSOLUTE, V4L2_CID_FOCUS_AUTO, 1, 0},
    {V4L2_CID_ZOOM_ABSOLUTE, 0, 0, 0},
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CID_AUTO_WHITE_BALANCE, 1, 0},
    {V4L2_CID_GAIN, V4L2_CID_AUTOGAIN, 1, 0},
    {V4L2_CID_BRIGHTNESS, 0, 0, 0},
    {V4L2_CID_CONTRAST, 0, 0, 0},
    {V4L2_CID_SATURATION, 0, 0, 0},
    {V4L2_CID_GAMMA, 0, 0, 0},
    {V4L2_CID_HUE, 0, 0, 0},
    {V4L2_CID_SHARPNESS, 0, 0, 0},
    {V4L2_CID_BACKLIGHT_COMPENSATION, 0, 0, 0},
    {V4L2_CID_POWER_LINE_FREQUENCY, 0, 0, 0},
};

const ControlMapping& MappingOf(CaptureProperty property) {
  return kControls[static_cast<int>(property)];
}

}  // namespace

int32 ExposureStepsFromLog2Seconds(int32 log2Seconds) {
  // Steps are 10000 x 2^n with n clamped to -30..16: n = -5 gives 312.5, rounded to 313. Any
  // result below 1 becomes 1, and n = 16 gives 655360000, which stays within int32.
  const double steps = std::ldexp(10000.0, std::clamp(log2Seconds, -30, 16));
  return static_cast<int32>(std::lround(std::max(1.0, steps)));
}

int32 ExposureLog2SecondsFromSteps(int32 steps) {
  // Zero or negative steps map to -30, the lowest exponent the reverse conversion accepts.
  if (steps <= 0) return -30;
  // 313 steps give log2(0.0313), about -4.998, which rounds to -5, so the round trip returns the
  // input.
  return static_cast<int32>(std::lround(std::log2(steps / 10000.0)));
}

bool V4L2Controls::read(uint32 id, int32& value) const {
  v4l2_control control{};
  control.id = id;
  if (!mDevice.control(VIDIOC_G_CTRL, &control)) return false;
  value = control.value;
  return true;
}

bool V4L2Controls::write(uint32 id, int32 value) const {
  v4l2_control control{};
  control.id = id;
  control.value = value;
  return mDevice.control(VIDIOC_S_CTRL, &control);
}

bool V4L2Controls::getRange(CaptureProperty property, PropertyRange& range) {
  v4l2_queryctrl query{};
  query.id = MappingOf(property).value;
  // A disabled control is reported as unavailable, the same as a missing one.
  if (!mDevice.control(VIDIOC_QUERYCTRL, &query) || (query.flags & V4L2_CTRL_FLAG_DISABLED) != 0) {
    return false;
  }
  if (property == kPropertyExposure) {
    // The limits and the default are converted separately, so each is rounded to a whole log2
    // value.
    range = {ExposureLog2SecondsFromSteps(query.minimum),
             ExposureLog2SecondsFromSteps(query.maximum),
             ExposureLog2SecondsFromSteps(query.default_value)};
  } else {
    range = {query.minimum, query.maximum, query.default_value};
  }
  return true;
}

bool V4L2Controls::getValue(CaptureProperty property, int32& value) {
  int32 raw = 0;
  if (!read(MappingOf(property).value, raw)) return false;
  value = property == kPropertyExposure ? ExposureLog2SecondsFromSteps(raw) : raw;
  return true;
}

bool V4L2Controls::getAuto(CaptureProperty property, bool& automatic) {
  const ControlMapping& mapping = MappingOf(property);
  int32 raw = 0;
  if (mapping.automatic == 0 || !read(mapping.automatic, raw)) return false;
  // Any value other than the off value counts as automatic, so exposure in full, aperture or
  // shutter priority mode all read as automatic.
  automatic = raw != mapping.automaticOff;
  return true;
}

bool V4L2Controls::setValue(CaptureProperty property, int32 value) {
  const int32 raw = property == kPropertyExposure ? ExposureStepsFromLog2Seconds(value) : value;
  return write(MappingOf(property).value, raw);
}

bool V4L2Controls::setAuto(CaptureProperty property, bool automatic) {
  const ControlMapping& mapping = MappingOf(property);
  // Properties without an automatic-mode control reject both settings.
  if (mapping.automatic == 0) return false;
  if (write(mapping.automatic, automatic ? mapping.automaticOn : mapping.automaticOff)) return true;
  // Many cameras offer only full automatic exposure, not aperture priority.
  return property == kPropertyExposure && automatic && write(mapping.automatic, V4L2_EXPOSURE_AUTO);
}

}  // namespace Capture
}  // namespace TALVIQ
