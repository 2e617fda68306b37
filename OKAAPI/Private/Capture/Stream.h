#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "OKAAPI/Private/Capture/DeviceControls.h"
#include "OKAAPI/Private/Capture/DeviceInfo.h"

namespace TALVIQ {
namespace Capture {

using OKAVision::uint8;

class Context;

// One open camera of a capture context: it receives frames on the backend's streaming thread,
// keeps the newest one as a top-down RGB image in its frame buffer and copies it out on request,
// and reads and sets the camera's properties.
//
// States: closed (after construction and close()) and open (after a successful open()).
// Threads: open, close, the property calls and the frame copy-out come from the thread that owns
// the context; submitBuffer() comes from the backend's streaming thread, which a backend starts
// in open() and stops in close() before calling Stream::close(). The frame buffer, its size and
// the new-frame flag are guarded by the stream mutex; the frame counter is atomic.
class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // Subclasses close the stream in their own destructor. Logs the frame count (debug level).
  virtual ~Stream();

  // Opens the stream on `device` (a record of the context's own backend, owned by `owner`) at the
  // format given by width, height and fourcc; fps is a wish that backends may ignore. An open
  // stream is closed first. On failure returns false after one captureLog line and leaves the
  // stream closed, whatever it had acquired released.
  virtual bool open(Context* owner, deviceInfo* device, uint32 width, uint32 height, uint32 fourcc,
                    uint32 fps) = 0;

  // Stops frame delivery and releases the device; the frame buffer is emptied, the frame
  // counter kept. Harmless on a closed stream.
  virtual void close();

  // The pixel format the stream is connected with; 0 when closed.
  virtual uint32 getFOURCC() const = 0;

  // Stores one frame sample handed over by the streaming thread. The base stores a non-null
  // sample that fits into the frame buffer by a plain copy of its bytes (for backends that
  // deliver top-down RGB). Samples whose length is not width x height x 3 are reported (throttled
  // to every 100th frame count) and, for the flipping variant, not stored.
  virtual void submitBuffer(const uint8* source, std::size_t length);

  bool isOpen() const { return mOpen; }
  // The context the stream was opened by; null when closed.
  Context* owner() const { return mOwner; }
  uint32 width() const;
  uint32 height() const;

  // Copies min(frame buffer size, size) bytes of the newest frame to `destination`, clears the
  // new-frame flag and returns true; false when the stream is not open. Does not wait: before the
  // first frame it copies the zeroed buffer, and it returns the same frame again until a new one
  // arrives.
  bool captureFrame(uint8* destination, std::size_t size);

  // Frames stored since the stream was opened.
  uint32 frameCount() const { return mFrameCount.load(std::memory_order_acquire); }

  // Waits until at least one frame has been stored since open, at most `timeout`. True when a
  // frame is there; false on timeout or when the stream is not open.
  bool waitForFirstFrame(std::chrono::milliseconds timeout);

  // Property operations on the capture property ids. Each returns false when the stream is not
  // open, the id is not 0 to 13, the camera has no camera controls, the property's group is
  // missing, or the device refused the call.
  bool getPropertyLimits(int32 property, PropertyRange& range);
  bool getProperty(int32 property, int32& value);
  bool getAutoProperty(int32 property, bool& automatic);
  bool setProperty(int32 property, int32 value);
  // Only exposure, focus, zoom, white balance and gain have an automatic mode; other ids give
  // false. The result is the device's answer to the switch.
  bool setAutoProperty(int32 property, bool automatic);

 protected:
  // Steps of a subclass's open(): acceptOpen() (or beginOpen() alone), then the connected size
  // (sizes the zeroed frame buffer), then markOpen() before frames flow.
  //
  // acceptOpen() closes an open stream, checks the arguments (`ofThisBackend`: the device record
  // is one of the subclass's backend) with one captureLog line for a failure, and on success
  // begins the opening: keeps the owner and clears the frame counter.
  bool acceptOpen(Context* owner, deviceInfo* device, bool ofThisBackend);
  void beginOpen(Context* owner);
  void setConnectedSize(uint32 width, uint32 height);
  void markOpen() { mOpen = true; }

  // Stores a bottom-up BGR sample as a top-down RGB frame; only a sample of exactly
  // width x height x 3 bytes is stored.
  void storeBottomUpBgr(const uint8* source, std::size_t length);

  // The backend's controls of a group, or null when the camera has none.
  virtual DeviceControls* controls(PropertyGroup group) = 0;

 private:
  enum class SampleLayout { PlainCopy, BottomUpBgr };
  void store(const uint8* source, std::size_t length, SampleLayout layout);
  DeviceControls* controlsFor(int32 property);

  Context* mOwner = nullptr;
  bool mOpen = false;
  // Lock order: mMutex is a leaf lock; nothing else is taken while it is held.
  mutable std::mutex mMutex;
  std::condition_variable mFrameStored;
  uint32 mWidth = 0;
  uint32 mHeight = 0;
  bool mNewFrame = false;
  std::vector<uint8> mFrameBuffer;
  std::atomic<uint32> mFrameCount{0};
};

// Writes the bottom-up BGR frame `source` (width x height, rows packed) into `destination` as a
// top-down RGB frame. Both buffers hold width x height x 3 bytes and do not overlap.
void FlipBgrToRgb(const uint8* source, uint8* destination, uint32 width, uint32 height);

}  // namespace Capture
}  // namespace TALVIQ
