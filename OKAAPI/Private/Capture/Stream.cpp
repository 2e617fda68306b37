/*
 * Implements the stream's frame store and property dispatch. Subclasses open it through
 * acceptOpen, setConnectedSize and markOpen. The streaming thread stores samples into the
 * mutex-guarded buffer and signals a condition variable. The owner thread copies frames out, waits
 * for the first frame, and routes property calls to the backend's per-group controls.
 */
#include "OKAAPI/Private/Capture/Stream.h"

#include <algorithm>
#include <cstring>

#include "OKAAPI/Private/Capture/CaptureLog.h"
#include "OKAVision/Common/Profiler.h"

namespace TALVIQ {
namespace Capture {

void FlipBgrToRgb(const uint8* source, uint8* destination, uint32 width, uint32 height) {
  OKA_PROFILE_BLOCK("TALVIQ::Capture::FlipBgrToRgb");
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  for (uint32 y = 0; y < height; ++y) {
    // Output row y comes from input row height-1-y: with width 2 and height 2 (rowBytes 6), output
    // row 0 reads input bytes 6 to 11.
    const uint8* in = source + static_cast<std::size_t>(height - 1 - y) * rowBytes;
    uint8* out = destination + static_cast<std::size_t>(y) * rowBytes;
    for (std::size_t x = 0; x < rowBytes; x += 3) {
      // Swaps the first and third byte of each pixel, turning B,G,R into R,G,B.
      out[x] = in[x + 2];
      out[x + 1] = in[x + 1];
      out[x + 2] = in[x];
    }
  }
}

Stream::~Stream() {
  captureLog(kCaptureLogDebug, "Stream::~Stream reports %u frames captured.\n", frameCount());
}

void Stream::close() {
  std::lock_guard<std::mutex> lock(mMutex);
  mOwner = nullptr;
  mWidth = 0;
  mHeight = 0;
  mFrameBuffer.clear();
  // shrink_to_fit releases the buffer's memory; the frame counter is left unchanged.
  mFrameBuffer.shrink_to_fit();
  mNewFrame = false;
  mOpen = false;
}

uint32 Stream::width() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mWidth;
}

uint32 Stream::height() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mHeight;
}

bool Stream::acceptOpen(Context* owner, deviceInfo* device, bool ofThisBackend) {
  if (isOpen()) {
    captureLog(kCaptureLogInfo, "open() was called on an active stream.\n");
    // close() is virtual, so a subclass also stops its streaming thread here.
    close();
  }
  if (owner == nullptr) {
    captureLog(kCaptureLogError, "open() was with owner=NULL!\n");
    return false;
  }
  if (device == nullptr) {
    captureLog(kCaptureLogError, "open() was with device=NULL!\n");
    return false;
  }
  if (!ofThisBackend) {
    captureLog(kCaptureLogCritical, "Could not cast deviceInfo* to platfromDeviceInfo*!");
    return false;
  }
  beginOpen(owner);
  return true;
}

void Stream::beginOpen(Context* owner) {
  mOwner = owner;
  // The counter restarts at 0, so waitForFirstFrame waits for a frame of this opening.
  mFrameCount.store(0, std::memory_order_release);
}

void Stream::setConnectedSize(uint32 width, uint32 height) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWidth = width;
  mHeight = height;
  // The buffer is zeroed and holds width x height x 3 bytes, for example 921600 for 640 x 480;
  // captureFrame copies these zeros until the first frame arrives.
  mFrameBuffer.assign(static_cast<std::size_t>(width) * height * 3, 0);
  mNewFrame = false;
}

void Stream::submitBuffer(const uint8* source, std::size_t length) {
  store(source, length, SampleLayout::PlainCopy);
}

void Stream::storeBottomUpBgr(const uint8* source, std::size_t length) {
  store(source, length, SampleLayout::BottomUpBgr);
}

void Stream::store(const uint8* source, std::size_t length, SampleLayout layout) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFrameBuffer.empty()) {
      captureLog(kCaptureLogError, "Stream::m_frameBuffer size is 0 - cant store frame buffers!\n");
    }
    const std::size_t expected = static_cast<std::size_t>(mWidth) * mHeight * 3;
    // A mismatch is logged only while the frame count is a multiple of 100, 0 included; a rejected
    // sample leaves the count unchanged, so repeated rejections at such a count each log.
    if (length != expected && frameCount() % 100 == 0) {
      captureLog(kCaptureLogWarning,
                 "Warning: captureFrame received incorrect buffer size (got %zu want %zu)\n",
                 length, expected);
    }
    if (source == nullptr || mFrameBuffer.empty()) return;
    if (layout == SampleLayout::BottomUpBgr) {
      // Flipping needs exactly one full frame. A plain copy takes any length up to the buffer
      // size, and bytes past that length keep the previous frame.
      if (length != mFrameBuffer.size()) return;
      FlipBgrToRgb(source, mFrameBuffer.data(), mWidth, mHeight);
    } else {
      if (length > mFrameBuffer.size()) return;
      std::memcpy(mFrameBuffer.data(), source, length);
    }
    mFrameCount.fetch_add(1, std::memory_order_acq_rel);
    mNewFrame = true;
  }
  // Notified after the lock is released, so a woken waiter can take the mutex at once.
  mFrameStored.notify_all();
}

bool Stream::captureFrame(uint8* destination, std::size_t size) {
  if (!mOpen) return false;
  std::lock_guard<std::mutex> lock(mMutex);
  // A short destination receives the first `size` bytes. A null destination copies nothing but
  // still clears the new-frame flag and returns true.
  const std::size_t count = std::min(mFrameBuffer.size(), size);
  if (count > 0 && destination != nullptr) std::memcpy(destination, mFrameBuffer.data(), count);
  mNewFrame = false;
  return true;
}

bool Stream::waitForFirstFrame(std::chrono::milliseconds timeout) {
  if (!mOpen) return false;
  std::unique_lock<std::mutex> lock(mMutex);
  // The predicate also covers frames stored before the wait began, so an earlier notification is
  // not lost.
  return mFrameStored.wait_for(lock, timeout, [this] { return frameCount() > 0; });
}

DeviceControls* Stream::controlsFor(int32 property) {
  if (!mOpen || !IsCaptureProperty(property)) return nullptr;
  // A camera without camera controls has no usable properties at all.
  if (controls(PropertyGroup::CameraControl) == nullptr) return nullptr;
  // The property's own group is asked next; a missing video processing group fails only that
  // group's properties.
  return controls(GroupOf(property));
}

bool Stream::getPropertyLimits(int32 property, PropertyRange& range) {
  DeviceControls* group = controlsFor(property);
  return group != nullptr && group->getRange(static_cast<CaptureProperty>(property), range);
}

bool Stream::getProperty(int32 property, int32& value) {
  DeviceControls* group = controlsFor(property);
  return group != nullptr && group->getValue(static_cast<CaptureProperty>(property), value);
}

bool Stream::getAutoProperty(int32 property, bool& automatic) {
  DeviceControls* group = controlsFor(property);
  return group != nullptr && group->getAuto(static_cast<CaptureProperty>(property), automatic);
}

bool Stream::setProperty(int32 property, int32 value) {
  DeviceControls* group = controlsFor(property);
  return group != nullptr && group->setValue(static_cast<CaptureProperty>(property), value);
}

bool Stream::setAutoProperty(int32 property, bool automatic) {
  // Ids without an automatic mode fail before any controls are reached, so they never appear in a
  // device's call log.
  if (!HasAutomaticMode(property)) return false;
  DeviceControls* group = controlsFor(property);
  return group != nullptr && group->setAuto(static_cast<CaptureProperty>(property), automatic);
}

}  // namespace Capture
}  // namespace TALVIQ
