/*
 * Drives one camera through the capture layer. The constructor makes a context; start() checks the
 * device index, picks the first format whose size equals the camera model's, opens a stream on it
 * and allocates the frame buffer. grabFrame() then copies the stream's newest frame into that
 * buffer. The manual setters all go through setManualValue, which acts on the stream that start()
 * opened. The destructor closes whatever stream id is held.
 */
#include "OKAAPI/Private/ImageSource/USBCameraDevice.h"

#include "OKAAPI/Private/Capture/CaptureApi.h"

namespace TALVIQ {

using namespace Capture;

USBCameraDevice::USBCameraDevice(int32 deviceIndex,
                                 std::shared_ptr<const OKAVision::CameraD> cameraModel)
    : mContext(createContext()), mDeviceIndex(deviceIndex), mCameraModel(std::move(cameraModel)) {}

USBCameraDevice::~USBCameraDevice() { closeStream(mContext.get(), mStreamId); }

bool USBCameraDevice::start(const USBCameraSettings& settings) {
  if (!mCameraModel) return false;
  mTargetWidth = mCameraModel->width();
  mTargetHeight = mCameraModel->height();
  const int32 deviceCount = getDeviceCount(mContext.get());
  // Casting both sides to unsigned lets one comparison reject negative and too-large indexes: -1
  // becomes 4294967295, and with 2 devices, index 2 fails as well.
  if (deviceCount == 0 || static_cast<uint32>(mDeviceIndex) >= static_cast<uint32>(deviceCount)) {
    return false;
  }
  const int32 formatCount = getNumFormats(mContext.get(), mDeviceIndex);
  bool found = false;
  // The search stops at the first format of the exact size; a format whose info cannot be read is
  // skipped.
  for (int32 index = 0; index < formatCount && !found; ++index) {
    CaptureFormat format;
    if (getFormatInfo(mContext.get(), mDeviceIndex, index, format) != kCaptureDone) continue;
    if (format.width == static_cast<uint32>(mTargetWidth) &&
        format.height == static_cast<uint32>(mTargetHeight)) {
      mFormatIndex = index;
      found = true;
    }
  }
  if (!found) return false;
  mStreamId = openStream(mContext.get(), mDeviceIndex, mFormatIndex);
  if (mStreamId == -1) return false;

  // All three properties start automatic. A manual start then switches each one off in
  // setManualValue, and the setters' results are ignored here.
  setAutoProperty(mContext.get(), mStreamId, kPropertyFocus, 1);
  setAutoProperty(mContext.get(), mStreamId, kPropertyExposure, 1);
  setAutoProperty(mContext.get(), mStreamId, kPropertyGain, 1);
  if (!settings.automatic) {
    setExposure(settings.exposure);
    setFocus(settings.focus);
    setGain(settings.gain);
  }
  // The buffer holds packed 3-byte pixels, so 640 x 480 gives 921600 bytes. It is allocated only
  // after a successful start, and grabFrame() fails while it is empty.
  mFrameBytes = mTargetWidth * mTargetHeight * 3;
  mFrameImage.allocate(mTargetWidth, mTargetHeight);
  return true;
}

bool USBCameraDevice::setManualValue(CaptureProperty property, int32 value) {
  // Automatic control goes off before the value is written. The limits must be readable for the
  // set to be attempted, but they only gate it.
  setAutoProperty(mContext.get(), mStreamId, property, 0);
  int32 minimum = 0;
  int32 maximum = 0;
  int32 defaultValue = 0;
  if (getPropertyLimits(mContext.get(), mStreamId, property, minimum, maximum, defaultValue) !=
      kCaptureDone) {
    return false;
  }
  return setProperty(mContext.get(), mStreamId, property, value) == kCaptureDone;
}

bool USBCameraDevice::setExposure(int32 value) { return setManualValue(kPropertyExposure, value); }

bool USBCameraDevice::setFocus(int32 value) { return setManualValue(kPropertyFocus, value); }

bool USBCameraDevice::setGain(int32 value) { return setManualValue(kPropertyGain, value); }

bool USBCameraDevice::grabFrame(std::chrono::milliseconds firstFrameTimeout) {
  if (mFrameImage.empty()) return false;
  // The wait happens only while the stream has delivered no frame; later calls copy at once.
  if (getStreamFrameCount(mContext.get(), mStreamId) == 0 &&
      waitForFirstFrame(mContext.get(), mStreamId, static_cast<int32>(firstFrameTimeout.count())) !=
          kCaptureDone) {
    return false;
  }
  // Copies mFrameBytes (width x height x 3 from start()) into the frame image's data.
  return captureFrame(mContext.get(), mStreamId, reinterpret_cast<uint8*>(mFrameImage.data()),
                      static_cast<std::size_t>(mFrameBytes)) == kCaptureDone;
}

}  // namespace TALVIQ
