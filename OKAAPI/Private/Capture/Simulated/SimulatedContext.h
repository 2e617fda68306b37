#pragma once

#include <memory>
#include <vector>

#include "OKAAPI/Private/Capture/Context.h"
#include "OKAAPI/Private/Capture/Simulated/SimulatedDevice.h"

namespace TALVIQ {
namespace Capture {

// A capture context over simulated cameras: its device list is built from the descriptions it
// was given, in their order; its streams are SimulatedStreams. See Context for threads.
class SimulatedContext : public Context {
 public:
  SimulatedContext(std::vector<SimulatedDevice> devices, std::shared_ptr<PropertyCallLog> log);
  ~SimulatedContext() override = default;

  bool enumerateDevices() override;

 protected:
  std::unique_ptr<Stream> createStream() override;

 private:
  std::vector<SimulatedDevice> mDescriptions;
  std::shared_ptr<PropertyCallLog> mLog;
};

}  // namespace Capture
}  // namespace TALVIQ
