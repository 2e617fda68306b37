/*
 * Flat, handle-based wrappers over a capture Context, plus the process-wide factory that chooses
 * which backend createContext builds. Each wrapper turns a null context into a fixed fallback
 * value and maps the context's bool results to CaptureResult codes; property operations report a
 * refusal as 4 rather than 1. The factory is copied under a mutex and called after the lock is
 * released.
 */
#include "OKAAPI/Private/Capture/CaptureApi.h"

#include <mutex>

#include "OKAAPI/Private/Capture/V4L2/V4L2Context.h"

namespace TALVIQ {
namespace Capture {

namespace {

// Never destroyed (both): a camera may be opened from host code that runs after the library's
// statics at exit.
std::mutex& FactoryMutex() {
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

ContextFactory& InstalledFactory() {
  static ContextFactory* const factory = new ContextFactory();
  return *factory;
}

}  // namespace

std::unique_ptr<Context> createContext() {
  // The copy is taken under the lock, so a concurrent setContextFactory cannot replace the
  // function while it runs.
  ContextFactory factory;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    factory = InstalledFactory();
  }
  // An empty std::function tests false, which selects the V4L2 fallback.
  if (factory) return factory();
  return V4L2Context::create();
}

void setContextFactory(ContextFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  InstalledFactory() = std::move(factory);
}

int32 getDeviceCount(Context* context) {
  return context != nullptr ? context->getDeviceCount() : 0;
}

int32 getNumFormats(Context* context, int32 deviceId) {
  return context != nullptr ? context->getNumFormats(deviceId) : -1;
}

int32 getFormatInfo(Context* context, int32 deviceId, int32 formatIndex, CaptureFormat& format) {
  if (context == nullptr) return kCaptureFailed;
  return context->getFormatInfo(deviceId, formatIndex, format) ? kCaptureDone : kCaptureFailed;
}

int32 openStream(Context* context, int32 deviceId, int32 formatIndex) {
  return context != nullptr ? context->openStream(deviceId, formatIndex) : -1;
}

int32 closeStream(Context* context, int32 streamId) {
  if (context != nullptr) context->closeStream(streamId);
  // Returns done even for a null context or an unknown id.
  return kCaptureDone;
}

int32 captureFrame(Context* context, int32 streamId, uint8* destination, std::size_t size) {
  if (context == nullptr) return kCaptureFailed;
  return context->captureFrame(streamId, destination, size) ? kCaptureDone : kCaptureFailed;
}

uint32 getStreamFrameCount(Context* context, int32 streamId) {
  return context != nullptr ? context->getStreamFrameCount(streamId) : 0;
}

int32 waitForFirstFrame(Context* context, int32 streamId, int32 timeoutMilliseconds) {
  if (context == nullptr) return kCaptureFailed;
  // A negative timeout becomes a zero timeout.
  const std::chrono::milliseconds timeout(timeoutMilliseconds > 0 ? timeoutMilliseconds : 0);
  return context->waitForFirstFrame(streamId, timeout) ? kCaptureDone : kCaptureFailed;
}

int32 getPropertyLimits(Context* context, int32 streamId, int32 property, int32& minimum,
                        int32& maximum, int32& defaultValue) {
  if (context == nullptr) return kCaptureFailed;
  PropertyRange range;
  // A missing stream and a refused property both give 4 here, while a null context gives 1; the
  // outputs are written only on success.
  if (!context->getPropertyLimits(streamId, property, range)) return kCaptureRefused;
  minimum = range.minimum;
  maximum = range.maximum;
  defaultValue = range.defaultValue;
  return kCaptureDone;
}

int32 setAutoProperty(Context* context, int32 streamId, int32 property, int32 mode) {
  if (context == nullptr) return kCaptureFailed;
  // Any mode other than 1, for example 0 or 2, switches automatic control off.
  return context->setAutoProperty(streamId, property, mode == 1) ? kCaptureDone : kCaptureRefused;
}

int32 setProperty(Context* context, int32 streamId, int32 property, int32 value) {
  if (context == nullptr) return kCaptureFailed;
  return context->setProperty(streamId, property, value) ? kCaptureDone : kCaptureRefused;
}

}  // namespace Capture
}  // namespace TALVIQ
