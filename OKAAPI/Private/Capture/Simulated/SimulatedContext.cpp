/*
 * Builds a simulated context's device list from its copied descriptions, one record per
 * description in their order, and makes plain SimulatedStreams for its streams.
 */
#include "OKAAPI/Private/Capture/Simulated/SimulatedContext.h"

#include "OKAAPI/Private/Capture/CaptureLog.h"
#include "OKAAPI/Private/Capture/Simulated/SimulatedStream.h"

namespace TALVIQ {
namespace Capture {

SimulatedContext::SimulatedContext(std::vector<SimulatedDevice> devices,
                                   std::shared_ptr<PropertyCallLog> log)
    : mDescriptions(std::move(devices)), mLog(std::move(log)) {}

bool SimulatedContext::enumerateDevices() {
  captureLog(kCaptureLogDebug, "Enumerating devices\n");
  // Cleared first, so a repeated enumeration replaces the list instead of appending to it.
  clearDevices();
  if (mDescriptions.empty()) {
    captureLog(kCaptureLogInfo, "No devices found\n");
    return true;
  }
  // The logged number equals the record's index, which is the device id.
  int32 number = 0;
  for (const SimulatedDevice& description : mDescriptions) {
    auto record = std::make_unique<SimulatedDeviceInfo>();
    record->name = description.name;
    record->fullName = description.name;
    // fullName is the name, followed by a space and the path when a path is given.
    if (!description.path.empty()) record->fullName += " " + description.path;
    record->formats = description.formats;
    // The record keeps the description and the log, so a stream opened on it can build its
    // controls.
    record->description = description;
    record->log = mLog;
    captureLog(kCaptureLogInfo, "ID %d -> %s\n", number++, record->name.c_str());
    addDevice(std::move(record));
  }
  return true;
}

std::unique_ptr<Stream> SimulatedContext::createStream() {
  return std::make_unique<SimulatedStream>();
}

}  // namespace Capture
}  // namespace TALVIQ
