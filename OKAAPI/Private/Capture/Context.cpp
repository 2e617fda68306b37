/*
 * Holds a backend's enumerated devices and its open streams. Device ids are indices into mDevices.
 * Stream ids come from mNextStreamId and increase with each stream opened. Every stream lookup
 * goes through findStream, which logs only when it is given an operation name, so property calls
 * fail silently on a bad id. createStream is the backend hook that openStream uses to make each
 * new stream.
 */
#include "OKAAPI/Private/Capture/Context.h"

#include "OKAAPI/Private/Capture/CaptureLog.h"

namespace TALVIQ {
namespace Capture {

Context::~Context() {
  // Streams are released before the devices, so no stream outlives the device record it was opened
  // with.
  mStreams.clear();
  mDevices.clear();
  captureLog(kCaptureLogDebug, "Context destroyed\n");
}

const deviceInfo* Context::device(int32 deviceId) const {
  // Casting to unsigned turns a negative id into a very large value, so a single comparison
  // rejects both negative and too-large ids.
  if (static_cast<uint32>(deviceId) >= mDevices.size()) return nullptr;
  return mDevices[static_cast<std::size_t>(deviceId)].get();
}

int32 Context::getNumFormats(int32 deviceId) const {
  if (static_cast<uint32>(deviceId) >= mDevices.size()) {
    captureLog(kCaptureLogError, "Device with ID %d not found", deviceId);
    return -1;
  }
  const deviceInfo* record = mDevices[static_cast<std::size_t>(deviceId)].get();
  // A slot can hold null; this is reported separately from an unknown id.
  if (record == nullptr) {
    captureLog(kCaptureLogError, "Internal device pointer is NULL");
    return -1;
  }
  return static_cast<int32>(record->formats.size());
}

bool Context::getFormatInfo(int32 deviceId, int32 formatIndex, CaptureFormat& format) const {
  if (static_cast<uint32>(deviceId) >= mDevices.size()) {
    captureLog(kCaptureLogError, "Device with ID %d not found", deviceId);
    return false;
  }
  const deviceInfo* record = mDevices[static_cast<std::size_t>(deviceId)].get();
  if (record == nullptr) {
    captureLog(kCaptureLogError, "Internal device pointer is NULL");
    return false;
  }
  // The same unsigned comparison checks the format index; with 3 formats, index 3 or -1 is
  // rejected and the message shows the count 3.
  if (static_cast<uint32>(formatIndex) >= record->formats.size()) {
    captureLog(kCaptureLogError, "Invalid format ID (got %d but max ID is %d)\n", formatIndex,
               static_cast<int32>(record->formats.size()));
    return false;
  }
  format = record->formats[static_cast<std::size_t>(formatIndex)];
  return true;
}

int32 Context::openStream(int32 deviceId, int32 formatIndex) {
  if (static_cast<uint32>(deviceId) >= mDevices.size() ||
      mDevices[static_cast<std::size_t>(deviceId)] == nullptr) {
    captureLog(kCaptureLogError, "openStream: No devices found\n");
    return -1;
  }
  deviceInfo* record = mDevices[static_cast<std::size_t>(deviceId)].get();
  if (static_cast<uint32>(formatIndex) >= record->formats.size()) {
    captureLog(kCaptureLogError, "openStream: Requested format index out of range\n");
    return -1;
  }
  const CaptureFormat& format = record->formats[static_cast<std::size_t>(formatIndex)];
  // A null stream from the backend hook is handled like a failed open.
  std::unique_ptr<Stream> stream = createStream();
  if (!stream ||
      !stream->open(this, record, format.width, format.height, format.fourcc, format.fps)) {
    captureLog(kCaptureLogError, "Could not open stream for device %s\n", record->name.c_str());
    return -1;
  }
  // An id is taken only after a successful open, so a failed open uses up no id.
  const int32 id = mNextStreamId++;
  // The context owns the stream; closeStream or the destructor releases it.
  mStreams.emplace(id, std::move(stream));
  return id;
}

void Context::closeStream(int32 streamId) {
  if (streamId < 0) {
    captureLog(kCaptureLogError, "closeStream was called with a negative stream ID\n");
    return;
  }
  auto entry = mStreams.find(streamId);
  if (entry == mStreams.end()) {
    captureLog(kCaptureLogError, "could not remove stream with ID %d from m_streams.\n", streamId);
    return;
  }
  // Erasing destroys the stream, so a pointer from findStream must not be kept across a close.
  mStreams.erase(entry);
}

// A null `operation` suppresses logging on both failure paths.
Stream* Context::findStream(int32 streamId, const char* operation) const {
  if (streamId < 0) {
    if (operation != nullptr) {
      captureLog(kCaptureLogError, "%s was called with a negative stream ID\n", operation);
    }
    return nullptr;
  }
  auto entry = mStreams.find(streamId);
  if (entry == mStreams.end()) {
    if (operation != nullptr) {
      captureLog(kCaptureLogError, "hasNewFrame was called with an unknown stream ID\n");
    }
    return nullptr;
  }
  return entry->second.get();
}

bool Context::captureFrame(int32 streamId, uint8* destination, std::size_t size) {
  Stream* stream = findStream(streamId, "captureFrame");
  // The stream is asked only when the id resolves; otherwise the result is false.
  return stream != nullptr && stream->captureFrame(destination, size);
}

uint32 Context::getStreamFrameCount(int32 streamId) const {
  const Stream* stream = findStream(streamId, "getStreamFrameCount");
  return stream != nullptr ? stream->frameCount() : 0;
}

bool Context::waitForFirstFrame(int32 streamId, std::chrono::milliseconds timeout) {
  Stream* stream = findStream(streamId, "waitForFirstFrame");
  return stream != nullptr && stream->waitForFirstFrame(timeout);
}

bool Context::getPropertyLimits(int32 streamId, int32 property, PropertyRange& range) {
  // Property lookups pass no operation name, so an unknown or negative id fails without a log
  // line.
  Stream* stream = findStream(streamId, nullptr);
  return stream != nullptr && stream->getPropertyLimits(property, range);
}

bool Context::setAutoProperty(int32 streamId, int32 property, bool automatic) {
  Stream* stream = findStream(streamId, nullptr);
  return stream != nullptr && stream->setAutoProperty(property, automatic);
}

bool Context::setProperty(int32 streamId, int32 property, int32 value) {
  Stream* stream = findStream(streamId, nullptr);
  return stream != nullptr && stream->setProperty(property, value);
}

bool Context::getProperty(int32 streamId, int32 property, int32& value) {
  Stream* stream = findStream(streamId, nullptr);
  return stream != nullptr && stream->getProperty(property, value);
}

bool Context::getAutoProperty(int32 streamId, int32 property, bool& automatic) {
  Stream* stream = findStream(streamId, nullptr);
  return stream != nullptr && stream->getAutoProperty(property, automatic);
}

}  // namespace Capture
}  // namespace TALVIQ
