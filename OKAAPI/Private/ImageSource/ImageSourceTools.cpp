#include "OKAAPI/Private/Guarded.h"
#include "OKAAPI/Private/ImageSource/ImageSourceActivation.h"
#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"
#include "OKAAPI/Tools.h"

namespace TALVIQ {
namespace TOOLS {

bool activateImageSourceFileSequence(const std::string& folder, bool loop) {
  return Guarded(false, [&] {
    InterfaceContext& context = InterfaceContext::instance();
    if (context.requireFramework() == nullptr) return false;
    std::shared_ptr<ImageSource> source = MakeFileSequenceSource(context.cameraModel, folder, loop);
    if (source == nullptr) return false;
    context.imageSource = std::move(source);
    return true;
  });
}

bool activateImageSourceUSBCamera(int index) {
  return Guarded(false, [&] {
    InterfaceContext& context = InterfaceContext::instance();
    if (context.requireFramework() == nullptr) return false;
    std::shared_ptr<ImageSource> source = MakeUSBCameraSource(
        context.cameraModel, index, context.settings.useAutomaticUSBCameraSetting);
    if (source == nullptr) return false;
    context.imageSource = std::move(source);
    return true;
  });
}

bool useAutomaticUSBCameraSetting(bool automatic) {
  return Guarded(false, [&] {
    InterfaceContext& context = InterfaceContext::instance();
    if (context.initializedFramework() != nullptr && context.imageSource != nullptr) {
      Logger::instance().log(Messages::kUSBCameraAutoControlRefused);
      return false;
    }
    context.settings.useAutomaticUSBCameraSetting = automatic;
    return true;
  });
}

}  // namespace TOOLS
}  // namespace TALVIQ
