/*
 * Answers property calls from a per-stream copy of the device's property table and logs each call,
 * whether accepted or not, together with the device's answer.
 */
#include "OKAAPI/Private/Capture/Simulated/SimulatedControls.h"

namespace TALVIQ {
namespace Capture {

SimulatedControls::SimulatedControls(const SimulatedDevice& device,
                                     std::shared_ptr<PropertyCallLog> log)
    : mDeviceName(device.name), mProperties(device.properties), mLog(std::move(log)) {}

bool SimulatedControls::record(PropertyCallKind kind, CaptureProperty property, int32 value,
                               bool accepted) {
  // A null log skips recording; returning `accepted` lets each call end with a single return.
  if (mLog) mLog->append(PropertyCall{mDeviceName, kind, property, value, accepted});
  return accepted;
}

bool SimulatedControls::getRange(CaptureProperty property, PropertyRange& range) {
  const SimulatedProperty& entry = mProperties[static_cast<std::size_t>(property)];
  if (entry.supported) range = entry.range;
  // Range calls are logged with value 0.
  return record(PropertyCallKind::GetRange, property, 0, entry.supported);
}

bool SimulatedControls::getValue(CaptureProperty property, int32& value) {
  const SimulatedProperty& entry = mProperties[static_cast<std::size_t>(property)];
  if (entry.supported) value = entry.value;
  // The stored value is logged even when the property is unsupported and nothing was written.
  return record(PropertyCallKind::GetValue, property, entry.value, entry.supported);
}

bool SimulatedControls::getAuto(CaptureProperty property, bool& automatic) {
  const SimulatedProperty& entry = mProperties[static_cast<std::size_t>(property)];
  if (entry.supported) automatic = entry.automatic;
  return record(PropertyCallKind::GetAuto, property, entry.automatic ? 1 : 0, entry.supported);
}

bool SimulatedControls::setValue(CaptureProperty property, int32 value) {
  SimulatedProperty& entry = mProperties[static_cast<std::size_t>(property)];
  // The range is inclusive: with 0 to 255, 255 is taken and 256 refused, which leaves the value
  // unchanged but is still logged as 256.
  const bool accepted =
      entry.supported && value >= entry.range.minimum && value <= entry.range.maximum;
  if (accepted) entry.value = value;
  return record(PropertyCallKind::SetValue, property, value, accepted);
}

bool SimulatedControls::setAuto(CaptureProperty property, bool automatic) {
  SimulatedProperty& entry = mProperties[static_cast<std::size_t>(property)];
  // No range applies here; only support decides the answer.
  if (entry.supported) entry.automatic = automatic;
  return record(PropertyCallKind::SetAuto, property, automatic ? 1 : 0, entry.supported);
}

}  // namespace Capture
}  // namespace TALVIQ
