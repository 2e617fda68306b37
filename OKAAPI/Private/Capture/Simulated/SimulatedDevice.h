#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OKAAPI/Private/Capture/DeviceControls.h"
#include "OKAAPI/Private/Capture/DeviceInfo.h"

// Descriptions of simulated cameras, defined in code by tests and tools.
namespace TALVIQ {
namespace Capture {

using OKAVision::uint8;

// One property of a simulated camera. Values outside the range are refused, as real devices do.
struct SimulatedProperty {
  bool supported = true;
  PropertyRange range{0, 255, 128};
  int32 value = 128;
  bool automatic = true;
};

// Produces the sample number `index` (0 for the first) of a stream connected at width x height.
// Samples are bottom-up BGR rows, as the capture graph delivers them; a sample of another length
// is delivered as it is (and not stored). An empty result delivers nothing for that turn.
// Called on the stream's streaming thread.
using SampleGenerator =
    std::function<std::vector<uint8>(uint32 index, uint32 width, uint32 height)>;

struct SimulatedDevice {
  std::string name;
  std::string path;
  std::vector<CaptureFormat> formats;
  bool hasCameraControl = true;
  bool hasVideoProcAmp = true;
  std::array<SimulatedProperty, kCapturePropertyCount> properties{};
  // Null: an opened stream never receives a frame.
  SampleGenerator samples;
  // Pause before every sample (the first included).
  std::chrono::milliseconds frameInterval{2};
};

enum class PropertyCallKind { GetRange, GetValue, GetAuto, SetValue, SetAuto };

// One property call that reached a simulated camera, with the camera's answer.
struct PropertyCall {
  std::string device;
  PropertyCallKind kind = PropertyCallKind::GetRange;
  CaptureProperty property = kPropertyPan;
  int32 value = 0;  // the value set, 1/0 for SetAuto, the value read for the getters
  bool accepted = false;
};

// The record of every property call of a simulated backend, shared by its contexts. Thread-safe.
class PropertyCallLog {
 public:
  void append(PropertyCall call) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.push_back(std::move(call));
  }
  std::vector<PropertyCall> calls() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCalls;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mCalls.clear();
  }

 private:
  mutable std::mutex mMutex;  // leaf lock
  std::vector<PropertyCall> mCalls;
};

// The device record of a simulated context: the description and the backend's call log.
class SimulatedDeviceInfo : public deviceInfo {
 public:
  SimulatedDevice description;
  std::shared_ptr<PropertyCallLog> log;
};

}  // namespace Capture
}  // namespace TALVIQ
