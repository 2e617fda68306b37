#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "OKAAPI/Private/Capture/Context.h"

// The flat operations of the capture layer. Each takes the context handle first and answers with
// an integer result code; none throws. Like the context itself, all of them must be called from
// the thread that created the context.
namespace TALVIQ {
namespace Capture {

enum CaptureResult : int32 {
  kCaptureDone = 0,
  kCaptureFailed = 1,   // no context, or the operation failed
  kCaptureRefused = 4,  // a property operation was refused (unknown stream included)
};

// Makes contexts of one backend, their devices already enumerated.
using ContextFactory = std::function<std::unique_ptr<Context>()>;

// A new context of the installed backend (V4L2 unless setContextFactory installed another), its
// devices enumerated. Never null for the built-in backends; a context without devices when none
// is found.
std::unique_ptr<Context> createContext();

// Installs the backend that createContext() uses from now on; an empty factory restores the
// V4L2 backend. Tests install the simulated backend here. Thread-safe.
void setContextFactory(ContextFactory factory);

// Number of devices; 0 without context.
int32 getDeviceCount(Context* context);
// Number of formats of a device; -1 without context or for an unknown device.
int32 getNumFormats(Context* context, int32 deviceId);
// 0 when the format was copied into `format`, else 1.
int32 getFormatInfo(Context* context, int32 deviceId, int32 formatIndex, CaptureFormat& format);
// The new stream id, or -1 (also without context).
int32 openStream(Context* context, int32 deviceId, int32 formatIndex);
// 0 always; an unknown id only logs.
int32 closeStream(Context* context, int32 streamId);
// 0 when the newest frame was copied (see Stream::captureFrame); 1 without context, for an
// unknown stream id or a closed stream.
int32 captureFrame(Context* context, int32 streamId, uint8* destination, std::size_t size);
// The stream's frame counter; 0 without context or for an unknown id.
uint32 getStreamFrameCount(Context* context, int32 streamId);
// 0 once the stream has stored a first frame, waiting at most `timeoutMilliseconds`; 1 without
// context, for an unknown id or on timeout.
int32 waitForFirstFrame(Context* context, int32 streamId, int32 timeoutMilliseconds);
// 0 when done, 1 without context, 4 when refused.
int32 getPropertyLimits(Context* context, int32 streamId, int32 property, int32& minimum,
                        int32& maximum, int32& defaultValue);
// `mode` 1 switches automatic control on, any other value off. 0, 1 or 4 as above.
int32 setAutoProperty(Context* context, int32 streamId, int32 property, int32 mode);
// 0, 1 or 4 as above.
int32 setProperty(Context* context, int32 streamId, int32 property, int32 value);

}  // namespace Capture
}  // namespace TALVIQ
