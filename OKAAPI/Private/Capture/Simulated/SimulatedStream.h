#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "OKAAPI/Private/Capture/Simulated/SimulatedControls.h"
#include "OKAAPI/Private/Capture/Stream.h"

namespace TALVIQ {
namespace Capture {

// A stream on a simulated camera. It opens when the device offers the requested width, height
// and fourcc and has camera controls; while open, its own streaming thread delivers the device's
// generated samples (bottom-up BGR) through submitBuffer(), which stores them as top-down RGB.
// Tests may also call submitBuffer() directly. Threads: as for Stream; the streaming thread is
// started by open() and joined by close().
class SimulatedStream : public Stream {
 public:
  SimulatedStream() = default;
  ~SimulatedStream() override;

  // `device` must be a SimulatedDeviceInfo.
  bool open(Context* owner, deviceInfo* device, uint32 width, uint32 height, uint32 fourcc,
            uint32 fps) override;
  void close() override;
  uint32 getFOURCC() const override { return isOpen() ? mFourcc : 0; }
  // Stores a bottom-up BGR sample of exactly width x height x 3 bytes as a top-down RGB frame.
  void submitBuffer(const uint8* source, std::size_t length) override;

 protected:
  DeviceControls* controls(PropertyGroup group) override;

 private:
  void streamFrames(SampleGenerator samples, std::chrono::milliseconds interval, uint32 width,
                    uint32 height);
  void stopStreaming();

  uint32 mFourcc = 0;
  bool mHasVideoProcAmp = false;
  std::unique_ptr<SimulatedControls> mControls;
  // Lock order: mThreadMutex is taken without any other lock and released before submitBuffer.
  std::mutex mThreadMutex;
  std::condition_variable mStopRequested;
  bool mStopping = false;
  std::thread mThread;
};

}  // namespace Capture
}  // namespace TALVIQ
