#include <string>

#include "OKAAPI/Private/ImageSource/ImageSourceActivation.h"
#include "OKAAPI/Private/InterfaceContext.h"
#include "OKAAPI/Tools.h"

namespace TALVIQ {
namespace TOOLS {

bool activateImageSourceFileSequence(const std::string& folder, bool loop) {
  InterfaceContext& context = InterfaceContext::instance();
  if (context.requireFramework() == nullptr) return false;
  std::shared_ptr<ImageSource> source = MakeFileSequenceSource(context.cameraModel, folder, loop);
  if (!source) return false;
  context.imageSource = std::move(source);
  return true;
}

}  // namespace TOOLS
}  // namespace TALVIQ
