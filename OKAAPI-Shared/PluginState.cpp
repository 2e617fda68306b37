#include "PluginState.h"

#include <cstring>

#include "OKAAPI/Log.h"
#include "TextureUpload.h"

namespace okaapi_shared {

PluginState& PluginState::instance() {
  static PluginState state;
  return state;
}

PluginState::PluginState() : mFramework(std::make_unique<TALVIQ::TrackingFramework>()) {
  // Destroying the interface object at exit uses the library's context and logger. Creating them
  // now, before this state is complete, makes them outlive it (statics end in reverse order).
  mFramework->getFrameworkState();
  TALVIQ::LOG::getLastLogMessage();
  // Without an OpenGL library the render event uploads nothing; the rest works.
  mGL.load();
}

PluginState::~PluginState() = default;

void PluginState::replaceFramework() {
  auto replacement = std::make_unique<TALVIQ::TrackingFramework>();
  std::lock_guard<std::mutex> lock(mFrameworkMutex);
  mFramework->stop();
  std::unique_ptr<TALVIQ::TrackingFramework> old = std::move(mFramework);
  mFramework = std::move(replacement);
  old.reset();
}

const char* PluginState::storeVersionText(const std::string& version) {
  auto text = std::make_unique<char[]>(version.size() + 1);
  std::memcpy(text.get(), version.c_str(), version.size() + 1);
  mVersionText = std::move(text);
  return mVersionText.get();
}

void PluginState::renderEvent() {
  const std::uint32_t texture = textureId();
  if (texture == 0) return;
  TALVIQ::Image<3> image;
  {
    std::lock_guard<std::mutex> lock(mFrameworkMutex);
    image = mFramework->getLastProcessedImage();
  }
  UploadImage(mGL, texture, image);
}

}  // namespace okaapi_shared
