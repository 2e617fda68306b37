#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "OKAAPI/Private/Capture/Stream.h"
#include "OKAAPI/Private/Capture/V4L2/V4L2Controls.h"
#include "OKAAPI/Private/Capture/V4L2/V4L2Device.h"

namespace TALVIQ {
namespace Capture {

// A stream on a V4L2 camera with memory-mapped buffers. open() sets the requested size and pixel
// format (failing when the driver grants another), maps the buffers, starts streaming and starts
// the capture thread, which waits for filled buffers, converts each to top-down RGB and stores
// it through the base submitBuffer(). close() wakes and joins the capture thread before it stops
// streaming and unmaps the buffers. Threads: as for Stream.
class V4L2Stream : public Stream {
 public:
  V4L2Stream() = default;
  ~V4L2Stream() override;

  // `device` must be a V4L2DeviceInfo.
  bool open(Context* owner, deviceInfo* device, uint32 width, uint32 height, uint32 fourcc,
            uint32 fps) override;
  void close() override;
  uint32 getFOURCC() const override { return isOpen() ? mFourcc : 0; }

 protected:
  DeviceControls* controls(PropertyGroup group) override { return mControls.get(); }

 private:
  struct MappedBuffer {
    void* start = nullptr;
    std::size_t length = 0;
  };

  bool configure(uint32 width, uint32 height, uint32 fourcc, uint32 fps);
  bool mapBuffers();
  void unmapBuffers();
  void captureLoop();
  // Takes one filled buffer, converts and stores it, and queues it again; false on a device error.
  bool takeFrame();

  V4L2Device mDevice;
  uint32 mFourcc = 0;
  uint32 mStride = 0;
  uint32 mWidth = 0;
  uint32 mHeight = 0;
  bool mStreaming = false;
  int mWakeFd = -1;  // eventfd that ends the capture thread
  std::vector<MappedBuffer> mBuffers;
  std::vector<uint8> mRgb;  // conversion target, used by the capture thread only
  std::unique_ptr<V4L2Controls> mControls;
  std::thread mThread;
};

}  // namespace Capture
}  // namespace TALVIQ
