#pragma once

#include "OKAAPI/Private/Capture/CaptureProperty.h"

namespace TALVIQ {
namespace Capture {

struct PropertyRange {
  int32 minimum = 0;
  int32 maximum = 0;
  int32 defaultValue = 0;
};

// The control interface of one open camera, as a backend offers it. Every call reports whether
// the device accepted it; none throws. The stream checks the property id and the group before
// calling, so implementations see only properties of groups they serve. Called only from the
// thread that owns the capture context.
class DeviceControls {
 public:
  virtual ~DeviceControls() = default;

  virtual bool getRange(CaptureProperty property, PropertyRange& range) = 0;
  virtual bool getValue(CaptureProperty property, int32& value) = 0;
  virtual bool getAuto(CaptureProperty property, bool& automatic) = 0;
  virtual bool setValue(CaptureProperty property, int32 value) = 0;
  // Switches automatic control on or off; only called for properties with an automatic mode.
  virtual bool setAuto(CaptureProperty property, bool automatic) = 0;
};

}  // namespace Capture
}  // namespace TALVIQ
