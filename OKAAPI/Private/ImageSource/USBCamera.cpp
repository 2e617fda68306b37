#include "OKAAPI/Private/ImageSource/USBCamera.h"

#include "OKAAPI/Private/FrameworkConfig.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"

namespace TALVIQ {
namespace TOOLS {

USBCamera::USBCamera(std::shared_ptr<const OKAVision::CameraD> cameraModel)
    : ImageSource(std::move(cameraModel)) {}

USBCamera::~USBCamera() = default;

bool USBCamera::open(int deviceIndex, bool automatic) {
  mDevice.reset();  // the earlier device closes its stream before the new one opens the camera
  mDevice = std::make_unique<USBCameraDevice>(deviceIndex, cameraModel());
  // The configuration's defaults apply, not the values of the interface's configuration record.
  const FrameworkConfig defaults;
  USBCameraSettings settings;
  settings.automatic = automatic;
  settings.focus = defaults.mUSBCameraFocus.value;
  settings.exposure = defaults.mUSBCameraExposure.value;
  settings.gain = 0;
  return mDevice->start(settings);
}

OKAVision::RGBImage USBCamera::getNextImage() {
  if (mDevice && mDevice->grabFrame(mFirstFrameTimeout)) {
    OKAVision::RGBImage copy = mDevice->frameImage().clone();
    if (!copy.empty()) {
      mLastImage = copy;
      return mLastImage;
    }
  }
  Logger::instance().log(Messages::kUSBCameraImageFailed);
  return {};
}

}  // namespace TOOLS
}  // namespace TALVIQ
