#include "PluginState.h"

#include <cstring>

#include "OKAAPI/Log.h"
#include "TextureUpload.h"

namespace okaapi_shared {

PluginState& PluginState::instance() {
  static PluginState state;
  return state;
}

PluginState::PluginState()
    : mFramework(std::make_unique<TALVIQ::TrackingFramework>()),
      mRenderHandle(std::make_unique<TALVIQ::TrackingFramework>()) {
  // The interface object made the library's process-wide state before this state is complete, so
  // that state outlives this one at exit (statics end in reverse order).
  // Without an OpenGL library the render event uploads nothing; the rest works.
  mGL.load();
}

PluginState::~PluginState() {
  // The teardown's log lines no longer reach the host: its callback could call back into this
  // state while it is destroyed.
  TALVIQ::LOG::registerLogCallbackFunction(nullptr);
}

void PluginState::replaceFramework() {
  auto replacement = std::make_unique<TALVIQ::TrackingFramework>();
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
  const TALVIQ::Image<3> image = mRenderHandle->getLastProcessedImage();
  UploadImage(mGL, texture, image);
}

}  // namespace okaapi_shared
