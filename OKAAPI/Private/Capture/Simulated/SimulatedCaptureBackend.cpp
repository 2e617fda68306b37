/*
 * Holds the simulated device list and call log in shared pointers, so every factory and context
 * made from one backend reads the same devices and writes to the same log.
 */
#include "OKAAPI/Private/Capture/Simulated/SimulatedCaptureBackend.h"

#include "OKAAPI/Private/Capture/Simulated/SimulatedContext.h"

namespace TALVIQ {
namespace Capture {

SimulatedCaptureBackend::SimulatedCaptureBackend()
    : mDevices(std::make_shared<std::vector<SimulatedDevice>>()),
      mLog(std::make_shared<PropertyCallLog>()) {}

void SimulatedCaptureBackend::addDevice(SimulatedDevice device) {
  mDevices->push_back(std::move(device));
}

std::unique_ptr<Context> SimulatedCaptureBackend::createContext() const { return factory()(); }

ContextFactory SimulatedCaptureBackend::factory() const {
  // Captured as shared pointers, so devices added after factory() still reach contexts the factory
  // makes later.
  auto devices = mDevices;
  auto log = mLog;
  return [devices, log]() -> std::unique_ptr<Context> {
    auto context = std::make_unique<SimulatedContext>(*devices, log);
    context->enumerateDevices();
    return context;
  };
}

}  // namespace Capture
}  // namespace TALVIQ
