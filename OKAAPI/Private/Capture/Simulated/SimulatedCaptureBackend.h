#pragma once

#include <memory>
#include <vector>

#include "OKAAPI/Private/Capture/CaptureApi.h"
#include "OKAAPI/Private/Capture/Simulated/SimulatedDevice.h"

namespace TALVIQ {
namespace Capture {

// A capture backend of simulated cameras that tests drive: devices, formats, property ranges and
// frames are defined in code, and every property call is recorded. Add the devices first, then
// make contexts (directly, or through createContext() after installing factory()); each context
// takes a copy of the devices added so far. Not thread-safe while devices are added.
class SimulatedCaptureBackend {
 public:
  SimulatedCaptureBackend();

  void addDevice(SimulatedDevice device);

  // A new context over the devices, enumerated.
  std::unique_ptr<Context> createContext() const;

  // A factory for setContextFactory(); it keeps the call log alive and sees the devices added
  // up to the moment it is called.
  ContextFactory factory() const;

  // Every property call made through this backend's contexts, oldest first.
  std::vector<PropertyCall> propertyCalls() const { return mLog->calls(); }
  void clearPropertyCalls() { mLog->clear(); }

 private:
  std::shared_ptr<std::vector<SimulatedDevice>> mDevices;
  std::shared_ptr<PropertyCallLog> mLog;
};

// Installs a factory with setContextFactory() for the scope's lifetime, then restores the
// default backend.
class ScopedContextFactory {
 public:
  explicit ScopedContextFactory(ContextFactory factory) { setContextFactory(std::move(factory)); }
  ~ScopedContextFactory() { setContextFactory(nullptr); }
  ScopedContextFactory(const ScopedContextFactory&) = delete;
  ScopedContextFactory& operator=(const ScopedContextFactory&) = delete;
};

}  // namespace Capture
}  // namespace TALVIQ
