#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "OKAAPI/Private/Capture/DeviceInfo.h"
#include "OKAAPI/Private/Capture/Stream.h"

namespace TALVIQ {
namespace Capture {

// A capture context: the video-input devices of the machine with their formats, enumerated once
// by the backend, and the streams opened on them, keyed by stream id. Stream ids count up from 0
// per context and are never reused. Device ids are indexes into the device list; device ids and
// format indexes are compared as unsigned values, so negative ones are out of range.
//
// Not locked: every call must come from the thread that created the context. Destroying the
// context closes and deletes every stream, then every device record.
class Context {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  virtual ~Context();

  // Fills the device list; true when the enumeration ran (an empty list included).
  virtual bool enumerateDevices() = 0;

  int32 getDeviceCount() const { return static_cast<int32>(mDevices.size()); }
  // Number of formats of a device; -1 for an unknown device id.
  int32 getNumFormats(int32 deviceId) const;
  // Copies one format of a device; false for an unknown device or format index.
  bool getFormatInfo(int32 deviceId, int32 formatIndex, CaptureFormat& format) const;

  // Opens a stream on (device, format); the new stream id, or -1 after a captureLog line.
  int32 openStream(int32 deviceId, int32 formatIndex);
  // Closes and deletes a stream; an unknown id only logs.
  void closeStream(int32 streamId);

  // Copies the stream's newest frame (see Stream::captureFrame); false for an unknown stream id
  // or a closed stream.
  bool captureFrame(int32 streamId, uint8* destination, std::size_t size);
  // Frames stored by the stream; 0 for an unknown id.
  uint32 getStreamFrameCount(int32 streamId) const;
  // Waits, at most `timeout`, until the stream has stored its first frame; false for an unknown
  // id or on timeout.
  bool waitForFirstFrame(int32 streamId, std::chrono::milliseconds timeout);

  // Property operations of a stream (see Stream); false for an unknown id or when refused.
  bool getPropertyLimits(int32 streamId, int32 property, PropertyRange& range);
  bool setAutoProperty(int32 streamId, int32 property, bool automatic);
  bool setProperty(int32 streamId, int32 property, int32 value);
  bool getProperty(int32 streamId, int32 property, int32& value);
  bool getAutoProperty(int32 streamId, int32 property, bool& automatic);

  // The device record of an id, or null.
  const deviceInfo* device(int32 deviceId) const;

 protected:
  // A new closed stream of the backend.
  virtual std::unique_ptr<Stream> createStream() = 0;

  void clearDevices() { mDevices.clear(); }
  void addDevice(std::unique_ptr<deviceInfo> device) { mDevices.push_back(std::move(device)); }

 private:
  Stream* findStream(int32 streamId, const char* operation) const;

  // Declared before the streams so that the streams are destroyed first.
  std::vector<std::unique_ptr<deviceInfo>> mDevices;
  std::map<int32, std::unique_ptr<Stream>> mStreams;
  int32 mNextStreamId = 0;
};

}  // namespace Capture
}  // namespace TALVIQ
