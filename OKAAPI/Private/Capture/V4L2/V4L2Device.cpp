/*
 * Owns one file descriptor for a V4L2 node and runs ioctls on it. open first closes any earlier
 * descriptor, and control fails without an ioctl when none is open.
 */
#include "OKAAPI/Private/Capture/V4L2/V4L2Device.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace TALVIQ {
namespace Capture {

bool V4L2Device::open(const std::string& path) {
  close();
  mFd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return mFd >= 0;
}

void V4L2Device::close() {
  if (mFd >= 0) ::close(mFd);
  mFd = -1;
}

bool V4L2Device::control(unsigned long request, void* argument) const {
  if (mFd < 0) return false;
  int result;
  do {
    result = ::ioctl(mFd, request, argument);
  } while (result == -1 && errno == EINTR);
  return result != -1;
}

}  // namespace Capture
}  // namespace TALVIQ
