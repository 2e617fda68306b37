#pragma once

#include <chrono>
#include <memory>

#include "OKAAPI/Private/Capture/Context.h"
#include "OKAVision/Geometry/Camera.h"
#include "OKAVision/Image/Image.h"

namespace TALVIQ {

using OKAVision::int32;

// How a USB camera is started: automatic exposure, focus and gain, or the manual values.
struct USBCameraSettings {
  bool automatic = true;
  int32 focus = 30;
  int32 exposure = -7;  // base-2 logarithm of the exposure time in seconds
  int32 gain = 0;
};

// One USB camera opened through the capture layer at the camera model's resolution. It owns its
// capture context (made on construction through Capture::createContext()) and the stream it
// opens; destroying it closes the stream and deletes the context. Host thread only; frames
// arrive on the capture layer's streaming thread.
class USBCameraDevice {
 public:
  // `cameraModel` must not be null; its width and height become the capture size at start().
  USBCameraDevice(int32 deviceIndex, std::shared_ptr<const OKAVision::CameraD> cameraModel);
  ~USBCameraDevice();
  USBCameraDevice(const USBCameraDevice&) = delete;
  USBCameraDevice& operator=(const USBCameraDevice&) = delete;

  // Opens the device's first format of the camera model's size, switches automatic exposure,
  // focus and gain on and, when `settings.automatic` is false, sets the manual values (whose
  // refusal by the device does not fail the start). False, logging nothing of its own, when there
  // is no device, the index is out of range (negative included), no format has the size, or the
  // stream cannot be opened.
  bool start(const USBCameraSettings& settings);

  // Switch the property's automatic control off, read its limits and set the value, which is not
  // clamped to them. True only when the device accepted the new value.
  bool setExposure(int32 value);
  bool setFocus(int32 value);
  bool setGain(int32 value);

  // Copies the stream's newest frame into frameImage(). Before the first frame has arrived it
  // waits for it, at most `firstFrameTimeout`; false when none came, the stream is not open, or
  // the copy failed. A frame already returned is returned again until a newer one arrives.
  bool grabFrame(std::chrono::milliseconds firstFrameTimeout);

  const OKAVision::RGBImage& frameImage() const { return mFrameImage; }
  int32 streamId() const { return mStreamId; }
  int32 formatIndex() const { return mFormatIndex; }

 private:
  bool setManualValue(Capture::CaptureProperty property, int32 value);

  std::unique_ptr<Capture::Context> mContext;
  int32 mFormatIndex = 0;
  int32 mDeviceIndex = 0;
  int32 mStreamId = 0;  // -1 after a failed open
  std::shared_ptr<const OKAVision::CameraD> mCameraModel;
  int32 mTargetWidth = 640;
  int32 mTargetHeight = 360;
  OKAVision::RGBImage mFrameImage;
  int32 mFrameBytes = 0;
};

}  // namespace TALVIQ
