#pragma once

#include <memory>

#include "OKAAPI/Private/Capture/Simulated/SimulatedDevice.h"

namespace TALVIQ {
namespace Capture {

// The controls of one open simulated camera: a copy of the device's property table, changed by
// the set calls, every call appended to the shared log. Used from the context's thread only.
class SimulatedControls : public DeviceControls {
 public:
  SimulatedControls(const SimulatedDevice& device, std::shared_ptr<PropertyCallLog> log);

  bool getRange(CaptureProperty property, PropertyRange& range) override;
  bool getValue(CaptureProperty property, int32& value) override;
  bool getAuto(CaptureProperty property, bool& automatic) override;
  // Refuses unsupported properties and values outside the range.
  bool setValue(CaptureProperty property, int32 value) override;
  bool setAuto(CaptureProperty property, bool automatic) override;

 private:
  bool record(PropertyCallKind kind, CaptureProperty property, int32 value, bool accepted);

  std::string mDeviceName;
  std::array<SimulatedProperty, kCapturePropertyCount> mProperties;
  std::shared_ptr<PropertyCallLog> mLog;
};

}  // namespace Capture
}  // namespace TALVIQ
