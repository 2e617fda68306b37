#pragma once

#include <memory>
#include <string>

#include "OKAAPI/Private/Capture/Context.h"

namespace TALVIQ {
namespace Capture {

// The device record of a V4L2 context: the device node's path.
class V4L2DeviceInfo : public deviceInfo {
 public:
  std::string path;
};

// A capture context over the V4L2 video-capture nodes of a device folder ("/dev" by default):
// the nodes named video<N> that offer video capture with streaming I/O, in the order of N, each
// with the discrete frame sizes of the pixel formats a stream can convert to RGB. A machine
// without cameras gives a context without devices. See Context for threads.
class V4L2Context : public Context {
 public:
  explicit V4L2Context(std::string deviceFolder = "/dev");
  ~V4L2Context() override = default;

  // A new context, its devices enumerated.
  static std::unique_ptr<Context> create(const std::string& deviceFolder = "/dev");

  bool enumerateDevices() override;

 protected:
  std::unique_ptr<Stream> createStream() override;

 private:
  std::string mDeviceFolder;
};

}  // namespace Capture
}  // namespace TALVIQ
