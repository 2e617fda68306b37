#pragma once

#include <chrono>
#include <memory>

#include "OKAAPI/Private/ImageSource/ImageSource.h"
#include "OKAAPI/Private/ImageSource/USBCameraDevice.h"

namespace TALVIQ {
namespace TOOLS {

// An image source over a USB camera: each request returns a copy of the newest camera frame at
// once (no pacing; the same frame again when no newer one arrived). States: no device, started
// (frames flowing on the capture layer's thread), destroyed. Host thread only.
class USBCamera : public ImageSource {
 public:
  // How long the first request waits for the camera's first frame.
  static constexpr std::chrono::milliseconds kDefaultFirstFrameTimeout{3000};

  // `cameraModel` gives the capture size; a null model makes open() fail.
  explicit USBCamera(std::shared_ptr<const OKAVision::CameraD> cameraModel);
  ~USBCamera() override;

  // Replaces the device by a new one on `deviceIndex` and starts it at the camera model's size,
  // automatic or with the configuration defaults for exposure (-7) and focus (30) and gain 0.
  // False when the camera cannot be started (see USBCameraDevice::start); logs nothing.
  bool open(int deviceIndex, bool automatic);

  // A deep copy of the newest frame. Logs 42203 and returns an empty image when there is no
  // device, when no first frame arrived within the timeout, or when the copy failed.
  OKAVision::RGBImage getNextImage() override;

  void setFirstFrameTimeout(std::chrono::milliseconds timeout) { mFirstFrameTimeout = timeout; }

 private:
  OKAVision::RGBImage mLastImage;
  std::unique_ptr<USBCameraDevice> mDevice;
  std::chrono::milliseconds mFirstFrameTimeout = kDefaultFirstFrameTimeout;
};

}  // namespace TOOLS
}  // namespace TALVIQ
