/*
 * Runs one V4L2 capture stream with memory-mapped buffers and a capture thread. open sets the
 * format, maps and queues the buffers, starts streaming and creates an eventfd, and only then
 * starts captureLoop, which polls the device and the eventfd. takeFrame dequeues a filled buffer,
 * converts it into mRgb, passes it to submitBuffer and queues it again. close wakes the thread
 * through the eventfd and joins it, and only afterwards stops streaming and releases the buffers
 * and the device, so the thread never touches released resources.
 */
#include "OKAAPI/Private/Capture/V4L2/V4L2Stream.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "OKAAPI/Private/Capture/CaptureLog.h"
#include "OKAAPI/Private/Capture/V4L2/FrameConversion.h"
#include "OKAAPI/Private/Capture/V4L2/V4L2Context.h"

namespace TALVIQ {
namespace Capture {

namespace {
constexpr uint32 kBufferCount = 4;
}  // namespace

V4L2Stream::~V4L2Stream() { close(); }

bool V4L2Stream::open(Context* owner, deviceInfo* device, uint32 width, uint32 height,
                      uint32 fourcc, uint32 fps) {
  auto* node = dynamic_cast<V4L2DeviceInfo*>(device);
  if (!acceptOpen(owner, device, node != nullptr)) return false;
  if (!mDevice.open(node->path)) {
    captureLog(kCaptureLogError, "Could not open device %s\n", node->path.c_str());
    return false;
  }
  // close releases whatever was already mapped, and the device too, so a partly set-up stream
  // leaves nothing behind.
  if (!configure(width, height, fourcc, fps) || !mapBuffers()) {
    close();
    return false;
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (!mDevice.control(VIDIOC_STREAMON, &type)) {
    captureLog(kCaptureLogError, "Could not start the video stream (errno=%d)\n", errno);
    close();
    return false;
  }
  // Set before the eventfd is made, so a failure there still stops streaming in close.
  mStreaming = true;
  mWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (mWakeFd < 0) {
    captureLog(kCaptureLogError, "Could not create the capture thread's wake-up event\n");
    close();
    return false;
  }
  mControls = std::make_unique<V4L2Controls>(mDevice);
  mFourcc = fourcc;
  mWidth = width;
  mHeight = height;
  // 640 x 480 gives 921600 bytes, exactly what a conversion writes per frame.
  mRgb.assign(static_cast<std::size_t>(width) * height * 3, 0);
  setConnectedSize(width, height);
  captureLog(kCaptureLogInfo, "Width = %u, Height = %u\n", width, height);
  captureLog(kCaptureLogInfo, "Stream to device %s opened\n", node->name.c_str());
  markOpen();
  // Started last, once every field the thread reads is set.
  mThread = std::thread(&V4L2Stream::captureLoop, this);
  return true;
}

bool V4L2Stream::configure(uint32 width, uint32 height, uint32 fourcc, uint32 fps) {
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = width;
  format.fmt.pix.height = height;
  format.fmt.pix.pixelformat = fourcc;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  // The driver may adjust the size or format; any adjustment is refused because the conversions
  // assume exactly the requested frame.
  if (!mDevice.control(VIDIOC_S_FMT, &format) || format.fmt.pix.width != width ||
      format.fmt.pix.height != height || format.fmt.pix.pixelformat != fourcc) {
    captureLog(kCaptureLogError, "Failed to find capture format!\n");
    return false;
  }
  captureLog(kCaptureLogInfo, "Capture format set!\n");
  // Padded rows make bytesperline larger than the visible row, so it becomes the conversion
  // stride.
  mStride = format.fmt.pix.bytesperline;
  if (fps > 0) {
    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parameters.parm.capture.timeperframe.numerator = 1;
    // The rate is asked for as a frame period: 30 fps becomes 1/30 s.
    parameters.parm.capture.timeperframe.denominator = fps;
    mDevice.control(VIDIOC_S_PARM, &parameters);  // a wish; the driver may keep its rate
  }
  return true;
}

bool V4L2Stream::mapBuffers() {
  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  // The driver may grant a count other than four; fewer than two is refused.
  if (!mDevice.control(VIDIOC_REQBUFS, &request) || request.count < 2) {
    captureLog(kCaptureLogError, "Could not allocate capture buffers\n");
    return false;
  }
  for (uint32 index = 0; index < request.count; ++index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (!mDevice.control(VIDIOC_QUERYBUF, &buffer)) {
      captureLog(kCaptureLogError, "Could not query capture buffer %u\n", index);
      return false;
    }
    void* start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, mDevice.fd(),
                       buffer.m.offset);
    if (start == MAP_FAILED) {
      captureLog(kCaptureLogError, "Could not map capture buffer %u\n", index);
      return false;
    }
    // Recorded before queuing, so unmapBuffers unmaps it even when queuing fails.
    mBuffers.push_back({start, buffer.length});
    if (!mDevice.control(VIDIOC_QBUF, &buffer)) {
      captureLog(kCaptureLogError, "Could not queue capture buffer %u\n", index);
      return false;
    }
  }
  return true;
}

void V4L2Stream::unmapBuffers() {
  for (const MappedBuffer& buffer : mBuffers) munmap(buffer.start, buffer.length);
  mBuffers.clear();
  if (mDevice.isOpen()) {
    v4l2_requestbuffers release{};
    release.count = 0;
    release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    release.memory = V4L2_MEMORY_MMAP;
    // A count of 0 frees the driver's buffers after they have been unmapped.
    mDevice.control(VIDIOC_REQBUFS, &release);
  }
}

void V4L2Stream::captureLoop() {
  for (;;) {
    pollfd waits[2] = {{mDevice.fd(), POLLIN, 0}, {mWakeFd, POLLIN, 0}};
    // A timeout of -1 waits without limit; only a frame, a device error or the wake-up event ends
    // the wait.
    const int ready = poll(waits, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      captureLog(kCaptureLogError, "Capture thread: poll failed (errno=%d)\n", errno);
      return;
    }
    // The wake-up event is checked first, so close ends the loop even while frames are pending.
    if ((waits[1].revents & POLLIN) != 0) return;
    if ((waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      captureLog(kCaptureLogError, "Capture thread: the device stopped delivering frames\n");
      return;
    }
    if ((waits[0].revents & POLLIN) != 0 && !takeFrame()) return;
  }
}

bool V4L2Stream::takeFrame() {
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  if (!mDevice.control(VIDIOC_DQBUF, &buffer)) {
    // The node is non-blocking, so a dequeue with nothing ready fails with EAGAIN, and the loop
    // then simply waits again.
    if (errno == EAGAIN) return true;
    captureLog(kCaptureLogError, "Capture thread: could not take a buffer (errno=%d)\n", errno);
    return false;
  }
  // Flagged or out-of-range buffers are not converted, but they are still queued again below.
  if (buffer.index < mBuffers.size() && (buffer.flags & V4L2_BUF_FLAG_ERROR) == 0) {
    const auto* data = static_cast<const uint8*>(mBuffers[buffer.index].start);
    // bytesused is capped at the mapped length, so the conversion never reads past the mapping.
    const std::size_t length =
        std::min<std::size_t>(buffer.bytesused, mBuffers[buffer.index].length);
    if (ConvertFrameToRgb(mFourcc, data, length, mStride, mWidth, mHeight, mRgb.data())) {
      submitBuffer(mRgb.data(), mRgb.size());
    }
  }
  // Each dequeued buffer must return to the driver; otherwise the driver runs out of buffers and
  // frames stop.
  if (!mDevice.control(VIDIOC_QBUF, &buffer)) {
    captureLog(kCaptureLogError, "Capture thread: could not queue a buffer (errno=%d)\n", errno);
    return false;
  }
  return true;
}

void V4L2Stream::close() {
  if (isOpen()) captureLog(kCaptureLogInfo, "closing stream\n");
  if (mThread.joinable()) {
    // eventfd takes writes of exactly 8 bytes.
    const uint64_t one = 1;
    if (write(mWakeFd, &one, sizeof(one)) != static_cast<ssize_t>(sizeof(one))) {
      captureLog(kCaptureLogError, "Could not wake the capture thread\n");
    }
    mThread.join();
  }
  if (mWakeFd >= 0) ::close(mWakeFd);
  mWakeFd = -1;
  if (mStreaming) {
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    mDevice.control(VIDIOC_STREAMOFF, &type);
    mStreaming = false;
  }
  // The controls hold a reference to mDevice, so they are released before the device closes.
  mControls.reset();
  unmapBuffers();
  mDevice.close();
  mRgb.clear();
  mFourcc = 0;
  mStride = 0;
  mWidth = 0;
  mHeight = 0;
  Stream::close();
}

}  // namespace Capture
}  // namespace TALVIQ
