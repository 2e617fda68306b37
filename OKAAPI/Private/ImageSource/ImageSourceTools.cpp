#include "OKAAPI/Private/Guarded.h"
#include "OKAAPI/Private/ImageSource/ImageSourceActivation.h"
#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/Private/LogCatalogue.h"
#include "OKAAPI/Private/Logger.h"
#include "OKAAPI/Tools.h"

namespace TALVIQ {
namespace TOOLS {

namespace {

// Makes the active image source with `make(context)`, which logs its own outcome, once the
// framework exists. False, the earlier source kept, when there is no framework or no source.
template <class Make>
bool activateImageSource(Make&& make) {
  return Guarded(false, [&] {
    InterfaceContext& context = InterfaceContext::instance();
    if (context.requireFramework() == nullptr) return false;
    std::shared_ptr<ImageSource> source = make(context);
    if (source == nullptr) return false;
    context.imageSource = std::move(source);
    return true;
  });
}

}  // namespace

bool activateImageSourceFileSequence(const std::string& folder, bool loop) {
  return activateImageSource([&](const InterfaceContext& context) {
    return MakeFileSequenceSource(context.cameraModel, folder, loop);
  });
}

bool activateImageSourceUSBCamera(int index) {
  return activateImageSource([&](const InterfaceContext& context) {
    return MakeUSBCameraSource(context.cameraModel, index,
                               context.settings.useAutomaticUSBCameraSetting);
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
