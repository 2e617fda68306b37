#pragma once

#include <string>

namespace TALVIQ {
namespace Capture {

// An open V4L2 device node (file descriptor owned, closed on destruction).
class V4L2Device {
 public:
  V4L2Device() = default;
  ~V4L2Device() { close(); }
  V4L2Device(const V4L2Device&) = delete;
  V4L2Device& operator=(const V4L2Device&) = delete;

  // Opens the node for non-blocking reading and writing; false when it cannot be opened.
  bool open(const std::string& path);
  void close();
  bool isOpen() const { return mFd >= 0; }
  int fd() const { return mFd; }

  // One ioctl, repeated while interrupted by a signal; true on success, errno kept on failure.
  bool control(unsigned long request, void* argument) const;

 private:
  int mFd = -1;
};

}  // namespace Capture
}  // namespace TALVIQ
