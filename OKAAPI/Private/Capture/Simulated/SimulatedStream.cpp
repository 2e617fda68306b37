/*
 * Opens a simulated stream by matching the requested format against the device description and
 * builds its controls. It then runs a streaming thread that generates samples and stores them
 * through submitBuffer(). close() stops and joins that thread before the base empties the frame
 * buffer.
 */
#include "OKAAPI/Private/Capture/Simulated/SimulatedStream.h"

#include "OKAAPI/Private/Capture/CaptureLog.h"

namespace TALVIQ {
namespace Capture {

SimulatedStream::~SimulatedStream() { close(); }

bool SimulatedStream::open(Context* owner, deviceInfo* device, uint32 width, uint32 height,
                           uint32 fourcc, uint32 fps) {
  auto* simulated = dynamic_cast<SimulatedDeviceInfo*>(device);
  // After acceptOpen succeeds, the record is a SimulatedDeviceInfo, so `simulated` is non-null
  // below.
  if (!acceptOpen(owner, device, simulated != nullptr)) return false;
  const SimulatedDevice& description = simulated->description;
  bool formatFound = false;
  for (const CaptureFormat& format : description.formats) {
    // fps is not compared; only width, height and fourcc must match.
    if (format.width == width && format.height == height && format.fourcc == fourcc) {
      formatFound = true;
      break;
    }
  }
  if (!formatFound) {
    captureLog(kCaptureLogError, "Failed to find capture format!\n");
    return false;
  }
  captureLog(kCaptureLogInfo, "Capture format set!\n");
  if (!description.hasCameraControl) {
    captureLog(kCaptureLogError, "Could not create IAMCameraControl\n");
    return false;
  }
  if (!description.hasVideoProcAmp) {
    captureLog(kCaptureLogWarning, "Could not create IAMVideoProcAmp\n");
  }
  mHasVideoProcAmp = description.hasVideoProcAmp;
  mControls = std::make_unique<SimulatedControls>(description, simulated->log);
  mFourcc = fourcc;
  setConnectedSize(width, height);
  captureLog(kCaptureLogInfo, "Width = %u, Height = %u\n", width, height);
  captureLog(kCaptureLogInfo, "Stream to device %s opened\n", description.name.c_str());
  markOpen();
  if (description.samples) {
    {
      std::lock_guard<std::mutex> lock(mThreadMutex);
      // Reset because an earlier close() left it true, which would end the new thread at once.
      mStopping = false;
    }
    mThread = std::thread(&SimulatedStream::streamFrames, this, description.samples,
                          description.frameInterval, width, height);
  }
  return true;
}

void SimulatedStream::streamFrames(SampleGenerator samples, std::chrono::milliseconds interval,
                                   uint32 width, uint32 height) {
  for (uint32 index = 0;; ++index) {
    {
      std::unique_lock<std::mutex> lock(mThreadMutex);
      // Waits the interval before each sample, the first included; a stop request wakes the wait
      // early and ends the loop.
      if (mStopRequested.wait_for(lock, interval, [this] { return mStopping; })) return;
    }
    // Generated outside mThreadMutex, so submitBuffer, which takes the stream mutex, runs with no
    // other lock held.
    const std::vector<uint8> sample = samples(index, width, height);
    if (!sample.empty()) submitBuffer(sample.data(), sample.size());
  }
}

void SimulatedStream::stopStreaming() {
  if (!mThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mThreadMutex);
    // Set under the lock, so the thread cannot miss it between checking the predicate and starting
    // to wait.
    mStopping = true;
  }
  mStopRequested.notify_all();
  mThread.join();
}

void SimulatedStream::close() {
  if (isOpen()) captureLog(kCaptureLogInfo, "closing stream\n");
  // The thread is stopped first, so no sample is stored while the base empties the frame buffer.
  stopStreaming();
  mControls.reset();
  mHasVideoProcAmp = false;
  mFourcc = 0;
  Stream::close();
}

void SimulatedStream::submitBuffer(const uint8* source, std::size_t length) {
  storeBottomUpBgr(source, length);
}

DeviceControls* SimulatedStream::controls(PropertyGroup group) {
  // Without VideoProcAmp, the video processing group has no controls; the camera control group
  // still uses mControls.
  if (group == PropertyGroup::VideoProcessing && !mHasVideoProcAmp) return nullptr;
  return mControls.get();
}

}  // namespace Capture
}  // namespace TALVIQ
